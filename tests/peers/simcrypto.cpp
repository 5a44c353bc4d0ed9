/*
 * Reads and builds the credential blocks of a simulated tracker on one AES-128-ECB helper and one
 * MD5 helper. A SimSecrets value starts with the test defaults, can be overwritten from the
 * options, and is then passed to the functions that need it. An identity block yields three
 * nonces, a selector and two texts; a nonce hashed with the server's random bytes gives a session
 * key, which encrypts the key-exchange block. Apart from OpenSSL's random generator, no state is
 * kept between calls.
 */
#include "simcrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include "simoptions.h"
#include "simwire.h"

namespace {

// The test deployment's values; the engine's settings default to the same.
const char kTestEngineKey[] = "tavik-test-key16";
const char* const kTestConstants[3] = {"tvk-c1-a", "tvk-c2-b", "tvk-c3-c"};
const int kTestKeyMarker = 0x5a;
const uint32_t kTestTokenMarker = 0x7a4b3c2d;

// Text shorter than the field is padded with zeros, and text that fills it has no terminator: the
// 16-character default key takes all 16 bytes. Longer text is refused before out is touched.
bool fixedText(const std::string& text, uint8_t* out, size_t size) {
    if (text.size() > size) return false;
    memset(out, 0, size);
    memcpy(out, text.data(), text.size());
    return true;
}

// strnlen stops at n, so a field without a zero byte is taken whole and never read past its end.
std::string fieldText(const uint8_t* p, size_t n) {
    size_t len = strnlen(reinterpret_cast<const char*>(p), n);
    return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

SimSecrets::SimSecrets() : keyMarker(kTestKeyMarker), tokenMarker(kTestTokenMarker) {
    fixedText(kTestEngineKey, engineKey, 16);
    for (int i = 0; i < 3; ++i) fixedText(kTestConstants[i], constant[i], 8);
}

void SimSecrets::addOptions(SimOptions& o) {
    o.add("engine-key", kTestEngineKey, "the engine key shared with the engines (16 characters)");
    o.add("key-constants", std::string(kTestConstants[0]) + "," + kTestConstants[1] + "," + kTestConstants[2],
          "the three session-key constants, comma separated (8 characters each)");
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%02x", kTestKeyMarker);
    o.add("key-marker", hex, "marker byte of identity blocks and key lists");
    snprintf(hex, sizeof(hex), "0x%08x", kTestTokenMarker);
    o.add("token-marker", hex, "marker word of time tokens");
}

// Values are stored as they are parsed, so a false return can leave this object partly updated.
bool SimSecrets::fromOptions(const SimOptions& o, std::string* error) {
    if (!fixedText(o.get("engine-key"), engineKey, 16)) {
        *error = "--engine-key: at most 16 characters";
        return false;
    }
    std::string list = o.get("key-constants");
    for (int i = 0; i < 3; ++i) {
        size_t comma = list.find(',');
        // The first two rounds cut at the comma and the last takes the rest: "a,b,c" gives "a"
        // with "b,c" left, then "b" with "c" left, then "c".
        std::string part = i < 2 ? list.substr(0, comma) : list;
        if ((i < 2 && comma == std::string::npos) || !fixedText(part, constant[i], 8)) {
            *error = "--key-constants: three values of at most 8 characters";
            return false;
        }
        if (i < 2) list = list.substr(comma + 1);
    }
    keyMarker = (uint8_t)o.getInt("key-marker", kTestKeyMarker);
    tokenMarker = (uint32_t)o.getInt("token-marker", kTestTokenMarker);
    return true;
}

bool simAes(const uint8_t key[16], const uint8_t* in, uint8_t* out, size_t len, bool encrypt) {
    // A tail shorter than a block is skipped and its output bytes stay untouched: len 40 handles
    // 32 bytes and still returns true.
    size_t whole = len - len % 16;
    if (whole == 0) return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int outLen = 0;
    // Padding must be off: when decrypting with it on, OpenSSL holds back the last block and
    // outLen falls short of whole. With whole blocks and no padding, no final call is needed.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &outLen, in, (int)whole) == 1 && (size_t)outLen == whole;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void simMd5(const uint8_t* data, size_t len, uint8_t out[16]) {
    unsigned int n = 0;
    EVP_Digest(data, len, out, &n, EVP_md5(), nullptr);
}

bool simReadIdentity(const SimSecrets& s, const uint8_t* block, size_t len, SimIdentity* out) {
    if (len != 96) return false;
    uint8_t p[96];
    if (!simAes(s.engineKey, block, p, 96, false)) return false;
    // The marker test also catches a wrong engine key, because ECB decryption itself succeeds with
    // any key.
    if (p[76] != s.keyMarker || p[77] != 0) return false;
    out->nonce[0] = simGet64(p + 0);
    out->selector = simGet32(p + 8);
    out->nonce[1] = simGet64(p + 28);
    out->nonce[2] = simGet64(p + 52);
    if (out->selector > 2) return false;
    out->uid = fieldText(p + 12, 16);
    uint8_t key[40];
    // The key text lies in three pieces between the other fields: bytes 36-51, 60-75 and 80-87, 16
    // + 16 + 8 = 40 in all.
    memcpy(key, p + 36, 16);
    memcpy(key + 16, p + 60, 16);
    memcpy(key + 32, p + 80, 8);
    out->key = fieldText(key, 40);
    return true;
}

void simSessionKey(const SimSecrets& s, uint64_t nonce, const uint8_t serverRandom[8], uint8_t out[16]) {
    // Five 8-byte parts fill the 40 bytes. A short constant is hashed with its zero padding, so
    // both sides must pad alike.
    uint8_t m[40];
    memcpy(m, s.constant[0], 8);
    simPut64(m + 8, nonce);
    memcpy(m + 16, s.constant[1], 8);
    memcpy(m + 24, serverRandom, 8);
    memcpy(m + 32, s.constant[2], 8);
    simMd5(m, sizeof(m), out);
}

bool simKeyExchange(const uint8_t serverRandom[8], const uint8_t sessionKey[16], uint64_t serverTimeMs,
                    uint8_t out[28]) {
    memcpy(out, serverRandom, 8);
    simRandom(out + 8, 4);
    uint8_t block[16];
    // ECB has no initialization vector; the random first half makes the encrypted block differ
    // even for the same key and time.
    simRandom(block, 8);
    simPut64(block + 8, serverTimeMs);
    return simAes(sessionKey, block, out + 12, 16, true);
}

bool simReadTimeToken(const SimSecrets& s, const uint8_t token[16], const uint8_t key[16], uint64_t* clockMs) {
    uint8_t p[16];
    if (!simAes(key, token, p, 16, false)) return false;
    // The marker covers bytes 2-5 and the clock bytes 6-13; the other four bytes are not checked.
    if (simGet32(p + 2) != s.tokenMarker) return false;
    *clockMs = simGet64(p + 6);
    return true;
}

void simRandom(uint8_t* out, size_t n) {
    if (RAND_bytes(out, (int)n) != 1) memset(out, 0x5c, n);
}

uint64_t simRandom64() {
    uint8_t b[8];
    simRandom(b, 8);
    return simGet64(b);
}
