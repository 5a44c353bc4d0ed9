/*
 * Splits a tracker reply into its items and opens the key list. read() lets the flags decide which
 * items to expect, takes them in a fixed order and keeps the pointers the packet returns without
 * copying the data, so the packet must outlive their use. openKeys() then works on what read()
 * found and must follow a successful one.
 */
#include "trackerreply.h"

#include "livemessages.h"
#include "loglimiter.h"
#include "p2ppacket.h"
#include "streamkeytable.h"

bool TrackerReply::read(P2PPacket* packet, bool withExchange, bool timeShift) {
    *this = TrackerReply();
    flags = packet->header()->flags;
    // A flag of neither reply is a damaged datagram, not a newer tracker:
    // it would change what the items mean.
    uint16_t known = TRK_RSP_ERROR_BITS | TRK_RSP_WINDOW | TRK_RSP_KEYS | TRK_RSP_PEERS | TRK_RSP_PAUSED;
    // In a REPORT reply either of these two flags makes the whole reply invalid.
    if (withExchange) known |= TRK_RSP_KEY_EXCHANGE | TRK_RSP_PAT_PMT;
    if ((flags & ~known) != 0) return false;
    if (withExchange && (flags & TRK_RSP_KEY_EXCHANGE)) {
        exchange = reinterpret_cast<const uint8_t*>(packet->getBufWithLength(&exchangeLen));
        if (exchange == nullptr) return false;
    }
    if (flags & TRK_RSP_WINDOW) {
        window = reinterpret_cast<const uint8_t*>(packet->getBuf(kWindowRecordSize));
        if (window == nullptr) return false;
    }
    if (withExchange && (flags & TRK_RSP_PAT_PMT)) {
        patPmt = reinterpret_cast<const uint8_t*>(packet->getBuf(kPatPmtSize));
        if (patPmt == nullptr) return false;
    }
    if (flags & TRK_RSP_KEYS) {
        // A time-shift key item has a fixed size and no length in front; a live key list carries
        // its own.
        if (timeShift) {
            keysLen = kTimeShiftKeyItemSize;
            keys = reinterpret_cast<const uint8_t*>(packet->getBuf(keysLen));
        } else {
            keys = reinterpret_cast<const uint8_t*>(packet->getBufWithLength(&keysLen));
        }
        if (keys == nullptr) return false;
    }
    if (flags & TRK_RSP_PEERS) {
        peers = reinterpret_cast<const uint8_t*>(packet->getBufWithLength(&peersLen));
        if (peers == nullptr) return false;
    }
    // The items fill the datagram exactly.
    return packet->remaining() == 0;
}

bool TrackerReply::openKeys(const uint8_t sessionKey[kAesKeySize], bool timeShift, StreamKeyTable* table) const {
    // A reply without keys is still valid: the table stays as it was and the caller carries on
    // with the keys it holds.
    if (!(flags & TRK_RSP_KEYS)) {
        LOGD_LIMITED("no key");
        return true;
    }
    if (timeShift) return table->setTimeShiftKey(keys, keysLen, sessionKey);
    LOGD_LIMITED(" ");
    return table->setLiveList(keys, keysLen, sessionKey);
}
