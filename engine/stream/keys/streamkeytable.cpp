/*
 * Keeps the keys of consecutive chunk ranges and finds the one for a given chunk. A live list
 * arrives encrypted as a whole with the session key; a relayed list has a plain header and entry
 * keys encrypted with the time-shift key, so setTimeShiftKey must have stored the matching id
 * first. Both end in fill(), which replaces the whole table.
 */
#include "streamkeytable.h"

#include <string.h>

#include "byteorder.h"
#include "enginekeys.h"
#include "logger.h"
#include "loglimiter.h"

namespace {

const int kListHeader = 14;  // u64 first chunk, byte, byte n, u32
const int kEntrySize = 18;   // u16 chunk count, 16-byte key

}  // namespace

StreamKeyTable::StreamKeyTable() : count_(0), timeShiftKeyId_(0) {
    memset(entries_, 0, sizeof(entries_));
    memset(timeShiftKey_, 0, sizeof(timeShiftKey_));
}

// Entries carry only counts, so each range starts where the one before ends: first 1000 with
// counts 50 and 30 gives starts 1000 and 1050. Callers must have checked n against kStreamKeySlots
// and the list's length.
bool StreamKeyTable::fill(uint64_t first, const uint8_t* entries, int n, const uint8_t* keyKey) {
    // Built aside, so a failed decryption midway leaves the current table in force.
    StreamKeyEntry fresh[kStreamKeySlots];
    uint64_t running = first;
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = entries + i * kEntrySize;
        fresh[i].startChunk = running;
        fresh[i].chunkCount = getLe16(e);
        if (keyKey == nullptr) {
            memcpy(fresh[i].key, e + 2, kAesKeySize);
        } else if (!AesEcb::decrypt(keyKey, e + 2, fresh[i].key, kAesKeySize)) {
            return false;
        }
        running += fresh[i].chunkCount;
    }
    memcpy(entries_, fresh, sizeof(StreamKeyEntry) * n);
    count_ = n;
    return true;
}

bool StreamKeyTable::setLiveList(const uint8_t* list, int len, const uint8_t sessionKey[kAesKeySize]) {
    if (list == nullptr || len < kLiveKeyListMin || len > kLiveKeyListMax || len % kAesBlockSize != 0) {
        LOGD_LIMITED("key list length %d refused", len);
        return false;
    }
    uint8_t plain[kLiveKeyListMax];
    if (!AesEcb::decrypt(sessionKey, list, plain, len)) return false;
    int n = plain[9];
    int used = kListHeader + kEntrySize * n;
    // The entries must end within the last block: 3 entries use 14 + 54 = 68 bytes, which matches
    // len 80 but not 96.
    bool ok = plain[8] == EngineKeys::keyMarker() && n <= kStreamKeySlots && used <= len &&
              used >= len - kAesBlockSize;
    if (!ok) {
        LOGD_LIMITED("key list refused: %d entries in %d bytes", n, len);
    } else {
        ok = fill(getLe64(plain), plain + kListHeader, n, nullptr);
        if (ok) LOGD_LIMITED("aesKeyCnt %d", n);
    }
    memset(plain, 0, sizeof(plain));
    return ok;
}

bool StreamKeyTable::setTimeShiftKey(const uint8_t* item, int len, const uint8_t sessionKey[kAesKeySize]) {
    if (item == nullptr || len < kTimeShiftKeyItemSize) return false;
    uint8_t key[kAesKeySize];
    if (!AesEcb::decrypt(sessionKey, item + 4, key, kAesKeySize)) return false;
    // Id and key change together, and only after the decryption succeeded.
    timeShiftKeyId_ = getLe32(item);
    memcpy(timeShiftKey_, key, kAesKeySize);
    LOGD("sync timeshifkeyid %d", (int)timeShiftKeyId_);
    return true;
}

bool StreamKeyTable::setRelayedList(const uint8_t* list, int len) {
    if (list == nullptr || len < kListHeader) return false;
    int n = list[9];
    uint64_t first = getLe64(list);
    LOGD_LIMITED("%d %ld", n, (long)first);
    if (n > kStreamKeySlots || kListHeader + kEntrySize * n > len) {
        LOGD_LIMITED("relayed key list refused: %d entries in %d bytes", n, len);
        return false;
    }
    // Unpadded ECB also "succeeds" with a wrong key, so the id comparison is what keeps unusable
    // keys out.
    uint32_t id = getLe32(list + 10);
    if (id != timeShiftKeyId_) {
        LOGD_LIMITED("key id err %d %d", (int)id, (int)timeShiftKeyId_);
        return false;
    }
    return fill(first, list + kListHeader, n, timeShiftKey_);
}

// One comparison tests both ends. For start 1000 and count 50, chunk 1049 gives 49 and matches,
// 1050 gives 50 and fails, and 999 wraps to a huge value and fails. The pointer leads into the
// table, whose entries the next fill() overwrites.
const StreamKeyEntry* StreamKeyTable::find(int64_t chunk) const {
    for (int i = 0; i < count_; ++i) {
        // Unsigned difference: also right for a range that ends past 2^63.
        if ((uint64_t)chunk - entries_[i].startChunk < entries_[i].chunkCount) return &entries_[i];
    }
    return nullptr;
}
