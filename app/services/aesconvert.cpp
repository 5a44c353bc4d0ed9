/*
 * Enciphers and deciphers byte strings in place with OpenSSL's EVP interface. The three string
 * methods all go through cryptWithSettings(), which reads key and counter from the settings on
 * each call and hands the bytes to aesCtrCrypt(). That one can also be called directly with a key
 * of the caller's own.
 */
#include "aesconvert.h"

#include <openssl/evp.h>

#include "appsettings.h"
#include "systemlog.h"

namespace {

bool settingsKey(unsigned char key[32], unsigned char counter[16]) {
    if (appSettingHexBytes(appSettings().envelopeKey, 32, key) &&
        appSettingHexBytes(appSettings().envelopeCounter, 16, counter))
        return true;
    APPLOG("envelope_key or envelope_counter is malformed");
    return false;
}

bool cryptWithSettings(std::string* buffer) {
    unsigned char key[32];
    unsigned char counter[16];
    if (!settingsKey(key, counter)) return false;
    // Tested after the key, so malformed settings fail even for an empty buffer.
    if (buffer->empty()) return true;
    return AESConvert::aesCtrCrypt(key, counter, reinterpret_cast<unsigned char*>(&(*buffer)[0]), buffer->size());
}

}  // namespace

bool AESConvert::aesCtrCrypt(const unsigned char key[32], const unsigned char counter[16], unsigned char* data,
                             size_t length) {
    if (length == 0) return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, counter) == 1;
    // EVP takes int lengths; the counter carries on between calls.
    const size_t kStep = 1u << 30;
    // 2.5 GiB goes in steps of 1, 1 and 0.5 GiB. CTR gives as many bytes as it takes, so a
    // different count is a failure; earlier steps stay enciphered then.
    for (size_t done = 0; ok && done < length;) {
        size_t step = length - done < kStep ? length - done : kStep;
        int written = 0;
        ok = EVP_EncryptUpdate(ctx, data + done, &written, data + done, (int)step) == 1 && (size_t)written == step;
        done += step;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) APPLOG("the AES-256-CTR cipher failed");
    return ok;
}

bool AESConvert::encryptString(const std::string& text, std::string* out) {
    *out = text;
    return cryptWithSettings(out);
}

bool AESConvert::encryptData(std::string* buffer) {
    return cryptWithSettings(buffer);
}

bool AESConvert::decrypt2Data(std::string* buffer) {
    return cryptWithSettings(buffer);
}
