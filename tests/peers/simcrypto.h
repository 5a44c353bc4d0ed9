// The operator's side of the stream credentials: the secrets it shares with
// every engine, AES-128-ECB and MD5 through OpenSSL, and the blocks a
// tracker reads (identity block, time token) and writes (key exchange, key
// lists). Shares no code with the engine, so the two check each other.
//
// Plain functions and values; any thread.
#ifndef TAVIK_SIM_SIMCRYPTO_H
#define TAVIK_SIM_SIMCRYPTO_H

#include <stdint.h>

#include <string>
#include <vector>

class SimOptions;

// The built-in secrets of the deployment. Defaults: the test values that
// the engine's settings also carry by default.
struct SimSecrets {
    uint8_t engineKey[16];
    uint8_t constant[3][8];
    uint8_t keyMarker;
    uint32_t tokenMarker;

    SimSecrets();
    static void addOptions(SimOptions& options);
    // False with a message when an option value has the wrong form.
    bool fromOptions(const SimOptions& options, std::string* error);
};

// AES-128-ECB over len / 16 whole blocks. False when OpenSSL fails.
bool simAes(const uint8_t key[16], const uint8_t* in, uint8_t* out, size_t len, bool encrypt);
void simMd5(const uint8_t* data, size_t len, uint8_t out[16]);

// What a tracker learns from a CONNECT's 96-byte identity block.
struct SimIdentity {
    uint64_t nonce[3];
    uint32_t selector;
    std::string uid;  // the 16-byte field up to its first zero
    std::string key;  // the 40 key bytes up to the first zero
};

// Decrypts and checks a 96-byte identity block: the marker byte, the zero
// after it and a selector of 0 to 2. False when any of them is wrong.
bool simReadIdentity(const SimSecrets& s, const uint8_t* block, size_t len, SimIdentity* out);
// The session key of MD5(constant 1, nonce, constant 2, server random,
// constant 3).
void simSessionKey(const SimSecrets& s, uint64_t nonce, const uint8_t serverRandom[8], uint8_t out[16]);
// The 28-byte key-exchange item: server random, 4 spare bytes, then one
// block {8 random bytes; u64 server time} encrypted with the session key.
bool simKeyExchange(const uint8_t serverRandom[8], const uint8_t sessionKey[16], uint64_t serverTimeMs,
                    uint8_t out[28]);
// Decrypts a 16-byte time token; false when its marker is wrong.
bool simReadTimeToken(const SimSecrets& s, const uint8_t token[16], const uint8_t key[16],
                      uint64_t* clockMs);
// Random bytes from OpenSSL.
void simRandom(uint8_t* out, size_t n);
uint64_t simRandom64();

#endif
