// AES-128-ECB, no padding, via OpenSSL's EVP interface: the one cipher
// behind identity blocks, time tokens, key exchanges, stream-key lists and
// chunk decryption. Whole 16-byte blocks only: a tail shorter than a block
// is neither read nor written.
//
// An AesEcb object belongs to one thread (the engine thread). The static
// helpers build a key schedule on their own stack for each call.
#ifndef TAVIK_AESECB_H
#define TAVIK_AESECB_H

#include <stdint.h>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

const int kAesBlockSize = 16;
const int kAesKeySize = 16;

class AesEcb {
public:
    AesEcb();
    ~AesEcb();
    AesEcb(const AesEcb&) = delete;
    AesEcb& operator=(const AesEcb&) = delete;

    // Prepares the key schedule for one direction. False when OpenSSL
    // refuses (no memory); the object then processes nothing.
    bool setEncryptKey(const uint8_t key[kAesKeySize]);
    bool setDecryptKey(const uint8_t key[kAesKeySize]);
    // Runs len / 16 whole blocks from `in` to `out`; both may be the same
    // buffer (not partly overlapping). False when no key is set, len is
    // negative or OpenSSL fails.
    bool run(const uint8_t* in, uint8_t* out, int len);

    static bool encrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, int len);
    static bool decrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, int len);

private:
    bool setKey(const uint8_t key[kAesKeySize], int encrypt);

    EVP_CIPHER_CTX* ctx_;
    bool ready_;
};

#endif
