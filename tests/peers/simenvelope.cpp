/*
 * Turns text into a base64 envelope and back. seal() compresses first if the mode asks for it,
 * then encrypts, and puts the mode byte in front in clear; open() reads that byte to undo the
 * steps in reverse order. The keys are fixed at construction and the counter starts afresh in each
 * ctr() call, so one object can handle envelopes in any order.
 */
#include "simenvelope.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "appsettings.h"

namespace {

// Adds one to the big-endian block. A byte that wraps to 0 carries into the one before it, so an
// ending of 00 ff becomes 01 00; a block of all ff wraps to zero.
void incrementCounter(unsigned char block[16]) {
    for (int i = 15; i >= 0; --i)
        if (++block[i] != 0) break;
}

// Succeeds only if the stream ends after exactly the expected number of bytes. A longer one runs
// out of output space before its end, a shorter one fails the total_out test. The output string is
// overwritten even on failure.
bool inflateAll(const std::string& stream, size_t expected, std::string* out) {
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK) return false;
    out->assign(expected, '\0');
    zs.next_in = (Bytef*)stream.data();
    zs.avail_in = (uInt)stream.size();
    zs.next_out = (Bytef*)&(*out)[0];
    zs.avail_out = (uInt)expected;
    int rc = inflate(&zs, Z_FINISH);
    bool ok = rc == Z_STREAM_END && zs.total_out == expected;
    inflateEnd(&zs);
    return ok;
}

}  // namespace

// Encrypts and decrypts alike, since XOR with the same keystream undoes itself. The cipher runs on
// the counter, not on the data, so the length stays the same: 20 bytes use one full keystream
// block and 4 bytes of the next.
void SimEnvelope::ctr(std::string* data) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, m_keys.key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    unsigned char counter[16];
    memcpy(counter, m_keys.counter, 16);
    for (size_t off = 0; off < data->size(); off += 16) {
        unsigned char stream[16];
        int n = 0;
        EVP_EncryptUpdate(ctx, stream, &n, counter, 16);
        for (size_t i = 0; i < 16 && off + i < data->size(); ++i) (*data)[off + i] ^= (char)stream[i];
        incrementCounter(counter);
    }
    EVP_CIPHER_CTX_free(ctx);
}

std::string SimEnvelope::zlibBlock(const std::string& text) {
    std::string block(4, '\0');
    uint32_t n = (uint32_t)text.size();
    // Low byte first: a length of 300 (0x12c) is stored as 2c 01 00 00.
    for (int i = 0; i < 4; ++i) block[i] = (char)((n >> (8 * i)) & 0xff);
    if (text.empty()) return block;
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    // deflateBound gives the worst-case size, which lets a single deflate call with Z_FINISH
    // complete the stream.
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = (Bytef*)text.data();
    zs.avail_in = (uInt)text.size();
    zs.next_out = (Bytef*)&out[0];
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return block + out;
}

std::string SimEnvelope::base64(const std::string& bytes) {
    // The extra byte holds the terminating zero EVP_EncodeBlock writes: 4 input bytes need 8
    // characters, so 9 are allocated and the resize drops the last.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char*)&out[0], (const unsigned char*)bytes.data(), (int)bytes.size());
    out.resize(n);
    return out;
}

// In mode 0 the text {} becomes the bytes 00 7b 7d, which encode as AHt9.
std::string SimEnvelope::seal(const std::string& text, int mode) const {
    std::string payload;
    switch (mode) {
    case 0: payload = text; break;
    case 1: payload = text; ctr(&payload); break;
    case 2: payload = zlibBlock(text); break;
    case 3: payload = zlibBlock(text); ctr(&payload); break;
    default: return std::string();
    }
    return base64(std::string(1, (char)mode) + payload);
}

bool SimEnvelope::open(const std::string& b64, std::string* text, std::string* error) const {
    if (b64.empty() || b64.size() % 4 != 0) {
        *error = "body is not base64";
        return false;
    }
    std::string bytes(b64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock((unsigned char*)&bytes[0], (const unsigned char*)b64.data(), (int)b64.size());
    if (n < 0) {
        *error = "body is not base64";
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: "AA=="
    // decodes to 3 bytes, less 2 for the padding, leaving 1.
    size_t pad = (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=');
    bytes.resize((size_t)n - pad);
    if (bytes.empty()) {
        *error = "empty envelope";
        return false;
    }
    int mode = (unsigned char)bytes[0];
    std::string payload = bytes.substr(1);
    if (mode == 1 || mode == 3) ctr(&payload);
    if (mode == 0 || mode == 1) {
        *text = payload;
        return true;
    }
    if (mode != 2 && mode != 3) {
        *error = "unknown envelope mode";
        return false;
    }
    if (payload.size() < 4) {
        *error = "short zlib block";
        return false;
    }
    uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= (uint32_t)(unsigned char)payload[i] << (8 * i);
    // The 16 MiB cap is tested before inflateAll allocates the declared size, so a damaged length
    // cannot ask for more.
    if (declared == 0 || declared > (16u << 20)) {
        *error = "bad zlib length";
        return false;
    }
    if (!inflateAll(payload.substr(4), declared, text)) {
        *error = "bad zlib stream";
        return false;
    }
    return true;
}

bool SimEnvelope::keysFromAppSettings(Keys* keys) {
    return loadAppSettings() && appSettingHexBytes(appSettings().envelopeKey, 32, keys->key) &&
           appSettingHexBytes(appSettings().envelopeCounter, 16, keys->counter);
}

bool SimEnvelope::modeFromText(const std::string& text, int* mode) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // The empty check matters because strtol turns "" into 0 with end at the terminator, which
    // would pass as mode 0. Trailing text, as in "2x", leaves end on the x and is refused.
    if (text.empty() || *end != '\0' || value < 0 || value > 3) return false;
    *mode = (int)value;
    return true;
}
