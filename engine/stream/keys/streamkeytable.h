// The table of stream keys: which AES-128 key decrypts which chunks. Filled
// from the tracker's live key list (encrypted with the session key) or from
// a key list relayed by a time-shift source (each key encrypted with the
// time-shift key); every fill replaces the whole table. Read by the TS
// output to decrypt chunks.
//
// Held by the tracker client; engine thread only.
#ifndef TAVIK_STREAMKEYTABLE_H
#define TAVIK_STREAMKEYTABLE_H

#include <stdint.h>

#include "aesecb.h"

struct StreamKeyEntry {
    uint64_t startChunk;  // first chunk covered
    uint32_t chunkCount;  // chunks covered from startChunk on
    uint8_t key[kAesKeySize];
};

const int kStreamKeySlots = 30;
// Bounds of a live key list's buffer (bytes, a multiple of 16).
const int kLiveKeyListMin = 14;
const int kLiveKeyListMax = 480;
// The 20-byte time-shift key item: u32 key id, one encrypted block.
const int kTimeShiftKeyItemSize = 20;

class StreamKeyTable {
public:
    StreamKeyTable();

    // Empties the table (the time-shift key stays).
    void clear() { count_ = 0; }
    int count() const { return count_; }
    const StreamKeyEntry& entry(int i) const { return entries_[i]; }

    // Decrypts a live key list with the session key and, when it is sound,
    // makes it the table. Refused (false, table unchanged) when len is
    // below 14, above 480 or not a multiple of 16, when the marker byte is
    // wrong (another session key), or when the entry count and the length
    // disagree (more than one block of padding, or entries past the end).
    bool setLiveList(const uint8_t* list, int len, const uint8_t sessionKey[kAesKeySize]);
    // Takes the time-shift key item: the key id and the key, decrypted with
    // the session key. False when the item is short or the cipher fails.
    bool setTimeShiftKey(const uint8_t* item, int len, const uint8_t sessionKey[kAesKeySize]);
    // A key list relayed by a source. Refused when it is shorter than its
    // entry count says, holds more entries than the table, or names another
    // time-shift key id than the one held.
    bool setRelayedList(const uint8_t* list, int len);

    uint32_t timeShiftKeyId() const { return timeShiftKeyId_; }
    // The first entry in table order that covers `chunk`; null when none.
    const StreamKeyEntry* find(int64_t chunk) const;

private:
    // Fills the table from `n` entries of 18 bytes, the running chunk
    // number starting at `first`; keys decrypted with `keyKey` when given.
    bool fill(uint64_t first, const uint8_t* entries, int n, const uint8_t* keyKey);

    StreamKeyEntry entries_[kStreamKeySlots];
    int count_;
    uint32_t timeShiftKeyId_;
    uint8_t timeShiftKey_[kAesKeySize];
};

#endif
