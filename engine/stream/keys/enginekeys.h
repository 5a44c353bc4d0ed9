// Building and opening the engine's credentials: identity blocks (who we
// are: user id and key), time tokens (a server-clock reading), and the
// session key settled in the key exchange with a tracker or router. Every block
// is AES-128-ECB; every integer little-endian. The engine key, the three
// derivation constants and the two markers are engine settings (secrets).
//
// Plain functions on caller-owned buffers; engine thread (tests call them
// from their own thread). Never log what passes through here.
#ifndef TAVIK_ENGINEKEYS_H
#define TAVIK_ENGINEKEYS_H

#include <stdint.h>

#include "aesecb.h"

const int kTrackerIdentitySize = 96;
const int kPeerIdentitySize = 80;
const int kTimeTokenSize = 16;
const int kKeyExchangeSize = 28;

// The user's streaming credentials as the tracker client keeps them. The
// blocks carry the first 16 bytes of uid and the first 40 of key.
struct StreamCredentials {
    char uid[17];  // at most 16 characters, zero-filled
    char key[64];  // at most 63 characters, zero-filled

    StreamCredentials();
    // Copies uid (unless null) and key, each zero-filled and cut to its
    // field. Returns false when something was cut (the caller logs that,
    // never the values).
    bool set(const char* uidText, const char* keyText);
};

// The client nonces of one tracker or router connection: drawn anew at
// each connection start, repeated by resent CONNECTs.
struct ClientNonces {
    uint64_t nonce[3];
    uint8_t selector;  // 0, 1 or 2: the nonce the session key is made from

    ClientNonces();
    void draw();
    uint64_t chosen() const { return nonce[selector % 3]; }
};

class EngineKeys {
public:
    // The engine key from the settings (16 bytes, zero-filled).
    static void engineKey(uint8_t out[kAesKeySize]);
    static uint8_t keyMarker();
    static uint32_t tokenMarker();

    // The 96-byte identity block of a tracker or router CONNECT, encrypted
    // with the engine key. False when the cipher fails.
    static bool buildTrackerIdentity(const ClientNonces& nonces, const StreamCredentials& cred,
                                     uint8_t out[kTrackerIdentitySize]);
    // The 80-byte identity block of a CONNECT to a source or VOD peer.
    static bool buildPeerIdentity(const StreamCredentials& cred, uint8_t out[kPeerIdentitySize]);
    // A time token carrying `serverClockMs`, encrypted with `key`.
    static bool buildTimeToken(uint64_t serverClockMs, const uint8_t key[kAesKeySize],
                               uint8_t out[kTimeTokenSize]);
    // MD5 of constant 1, the nonce (8 bytes, least significant first),
    // constant 2, the server random (8 bytes as received), constant 3.
    static void deriveSessionKey(uint64_t nonce, const uint8_t serverRandom[8],
                                 uint8_t out[kAesKeySize]);
    // Reads a key-exchange item: derives the session key from `nonce` and
    // the item's server random, then decrypts the item's last block for the
    // server time. False, with the outputs untouched, when len is not 28
    // or the cipher fails.
    static bool readKeyExchange(const uint8_t* item, int len, uint64_t nonce,
                                uint8_t sessionKey[kAesKeySize], uint64_t* serverTimeMs);
};

#endif
