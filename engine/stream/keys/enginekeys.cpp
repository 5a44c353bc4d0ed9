/*
 * Lays credentials, nonces, markers and clock readings out at fixed byte offsets and encrypts the
 * result in place of sending it plain. Identity blocks go through sealWithEngineKey, time tokens
 * use the key the caller passes. In a key exchange the nonce drawn earlier by ClientNonces and the
 * server's random bytes are hashed into the session key, which then opens the rest of the item.
 */
#include "enginekeys.h"

#include <openssl/crypto.h>
#include <string.h>

#include <string>

#include "byteorder.h"
#include "enginesettings.h"
#include "ls.h"
#include "md5.h"

namespace {

// A setting text as a fixed field: cut to `size`, zero-filled.
void settingBytes(const std::string& text, uint8_t* out, size_t size) {
    memset(out, 0, size);
    memcpy(out, text.data(), text.size() < size ? text.size() : size);
}

// Copies text into a zero-filled field of `size` bytes, keeping a NUL at
// the end. Returns false when the text was longer than size - 1.
bool copyField(char* field, size_t size, const char* text) {
    memset(field, 0, size);
    if (text == nullptr) return true;
    // The scan stops at size, so longer text is never read past that. With size 17, 16 characters
    // fit; 17 or more give len 17 and are cut to 16 plus the NUL.
    size_t len = strnlen(text, size);
    bool fits = len < size;
    memcpy(field, text, fits ? len : size - 1);
    return fits;
}

uint16_t random16() { return (uint16_t)random32(); }

}  // namespace

StreamCredentials::StreamCredentials() {
    memset(uid, 0, sizeof(uid));
    memset(key, 0, sizeof(key));
}

bool StreamCredentials::set(const char* uidText, const char* keyText) {
    bool whole = true;
    // A null uidText keeps the uid already held, whereas a null keyText clears the key. The key is
    // copied even when the uid was cut, because copyField stands left of the &&.
    if (uidText != nullptr) whole = copyField(uid, sizeof(uid), uidText);
    return copyField(key, sizeof(key), keyText) && whole;
}

ClientNonces::ClientNonces() : nonce{0, 0, 0}, selector(0) {}

void ClientNonces::draw() {
    for (uint64_t& n : nonce) {
        // Widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
        uint64_t high = random32();
        n = (high << 32) | random32();
    }
    selector = (uint8_t)(random32() % 3);
}

void EngineKeys::engineKey(uint8_t out[kAesKeySize]) {
    settingBytes(engineSettings().engineKey, out, kAesKeySize);
}

// Encrypts an identity block with the engine key, then wipes the plain
// block and the key from the stack.
static bool sealWithEngineKey(uint8_t* plain, uint8_t* out, size_t size) {
    uint8_t key[kAesKeySize];
    EngineKeys::engineKey(key);
    bool ok = AesEcb::encrypt(key, plain, out, (int)size);
    // Runs whether or not the encryption succeeded, so the caller's plain block is gone after this
    // call in both cases.
    OPENSSL_cleanse(plain, size);
    OPENSSL_cleanse(key, sizeof(key));
    return ok;
}

uint8_t EngineKeys::keyMarker() { return (uint8_t)engineSettings().keyMarker; }

uint32_t EngineKeys::tokenMarker() { return (uint32_t)engineSettings().tokenMarker; }

// The fields fill all 96 bytes without a gap, so a changed width moves everything behind it. The
// key goes in as pieces of 16, 16 and 8 bytes. ECB does not chain blocks; the nonces and random
// fields are spread so that each 16-byte block holds some of them.
bool EngineKeys::buildTrackerIdentity(const ClientNonces& nonces, const StreamCredentials& cred,
                                      uint8_t out[kTrackerIdentitySize]) {
    uint8_t plain[kTrackerIdentitySize];
    putLe64(plain + 0, nonces.nonce[0]);
    putLe32(plain + 8, nonces.selector);
    memcpy(plain + 12, cred.uid, 16);
    putLe64(plain + 28, nonces.nonce[1]);
    memcpy(plain + 36, cred.key, 16);
    putLe64(plain + 52, nonces.nonce[2]);
    memcpy(plain + 60, cred.key + 16, 16);
    plain[76] = keyMarker();
    plain[77] = 0;
    putLe16(plain + 78, random16());
    memcpy(plain + 80, cred.key + 32, 8);
    putLe64(plain + 88, random64());
    return sealWithEngineKey(plain, out, kTrackerIdentitySize);
}

// Same scheme in 80 bytes, with fresh random values in place of the nonces: every 16-byte block
// contains one, so equal credentials do not give a fixed ciphertext.
bool EngineKeys::buildPeerIdentity(const StreamCredentials& cred, uint8_t out[kPeerIdentitySize]) {
    uint8_t plain[kPeerIdentitySize];
    putLe32(plain + 0, random32());
    memcpy(plain + 4, cred.uid, 16);
    putLe32(plain + 20, random32());
    memcpy(plain + 24, cred.key, 16);
    putLe32(plain + 40, random32());
    memcpy(plain + 44, cred.key + 16, 16);
    putLe32(plain + 60, random32());
    memcpy(plain + 64, cred.key + 32, 8);
    putLe64(plain + 72, random64());
    return sealWithEngineKey(plain, out, kPeerIdentitySize);
}

bool EngineKeys::buildTimeToken(uint64_t serverClockMs, const uint8_t key[kAesKeySize],
                                uint8_t out[kTimeTokenSize]) {
    // One block exactly: 2 + 4 + 8 + 2 bytes. The random ends vary tokens made for the same
    // millisecond.
    uint8_t plain[kTimeTokenSize];
    putLe16(plain + 0, random16());
    putLe32(plain + 2, tokenMarker());
    putLe64(plain + 6, serverClockMs);
    putLe16(plain + 14, random16());
    return AesEcb::encrypt(key, plain, out, kTimeTokenSize);
}

void EngineKeys::deriveSessionKey(uint64_t nonce, const uint8_t serverRandom[8],
                                  uint8_t out[kAesKeySize]) {
    // Five fields of 8 bytes, each setting cut or zero-filled to its 8. The MD5 digest is 16 bytes
    // long and so serves directly as the AES key.
    uint8_t material[40];
    const EngineSettings& s = engineSettings();
    settingBytes(s.keyConstant1, material + 0, 8);
    putLe64(material + 8, nonce);
    settingBytes(s.keyConstant2, material + 16, 8);
    memcpy(material + 24, serverRandom, 8);
    settingBytes(s.keyConstant3, material + 32, 8);
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, reinterpret_cast<const char*>(material), (int)sizeof(material));
    md5_final(&ctx, out);
    memset(material, 0, sizeof(material));
}

bool EngineKeys::readKeyExchange(const uint8_t* item, int len, uint64_t nonce,
                                 uint8_t sessionKey[kAesKeySize], uint64_t* serverTimeMs) {
    if (item == nullptr || len != kKeyExchangeSize) return false;
    uint8_t key[kAesKeySize];
    // Item layout: server random in bytes 0 to 7, four bytes not read here, then the encrypted
    // block from 12 to 27, whose second half is the time.
    deriveSessionKey(nonce, item, key);
    uint8_t block[kAesBlockSize];
    if (!AesEcb::decrypt(key, item + 12, block, kAesBlockSize)) return false;
    memcpy(sessionKey, key, kAesKeySize);
    *serverTimeMs = getLe64(block + 8);
    return true;
}
