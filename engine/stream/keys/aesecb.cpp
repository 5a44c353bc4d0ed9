/*
 * Wraps one OpenSSL cipher context: setting a key fixes the direction and raises the ready flag,
 * without which run() refuses to work. The static helpers do both steps on a temporary object, so
 * their key schedule ends with the call.
 */
#include "aesecb.h"

#include <openssl/evp.h>

#include "logger.h"

AesEcb::AesEcb() : ctx_(EVP_CIPHER_CTX_new()), ready_(false) {}

AesEcb::~AesEcb() { EVP_CIPHER_CTX_free(ctx_); }

bool AesEcb::setKey(const uint8_t key[kAesKeySize], int encrypt) {
    // Cleared first, so that after a failed key change run() refuses instead of going on with the
    // earlier key.
    ready_ = false;
    if (ctx_ == nullptr) return false;
    if (EVP_CipherInit_ex(ctx_, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt) != 1) {
        LOGE("cipher init failed");
        return false;
    }
    // The engine's buffers are whole blocks; padding would add a block.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    ready_ = true;
    return true;
}

bool AesEcb::setEncryptKey(const uint8_t key[kAesKeySize]) { return setKey(key, 1); }

bool AesEcb::setDecryptKey(const uint8_t key[kAesKeySize]) { return setKey(key, 0); }

bool AesEcb::run(const uint8_t* in, uint8_t* out, int len) {
    if (!ready_ || len < 0) return false;
    // Rounds down to whole blocks: len 40 gives 32, while len 15 gives 0 and succeeds without a
    // cipher call.
    int whole = len - len % kAesBlockSize;
    if (whole == 0) return true;
    int outLen = 0;
    if (EVP_CipherUpdate(ctx_, out, &outLen, in, whole) != 1 || outLen != whole) {
        LOGE("cipher update failed");
        return false;
    }
    return true;
}

bool AesEcb::encrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, int len) {
    AesEcb cipher;
    return cipher.setEncryptKey(key) && cipher.run(in, out, len);
}

bool AesEcb::decrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, int len) {
    AesEcb cipher;
    return cipher.setDecryptKey(key) && cipher.run(in, out, len);
}
