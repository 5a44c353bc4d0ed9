/*
 * Packs text into the mode-byte envelope, opens it again, and converts raw bytes to and from
 * base64. A request runs through JSON, encodeStringWithDataMode and base64 in that order; reading
 * one back takes base64DecodeToData first and decodeData second. The functions that fill `out`
 * clear it before they read their input, so `out` must not be the input string itself.
 */
#include "datautil.h"

#include <string.h>

#include "aesconvert.h"
#include "jsonutil.h"
#include "systemlog.h"
#include "zlibutil.h"

namespace {

// A character's position is its 6-bit value. base64Value is the inverse, so the two must change
// together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps 'b' to 27, for example. "=" gives -1 like any other foreign character, so padding has to be
// handled by the caller.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Unsigned, because a plain char of 0x80 or more may be negative and would spoil the shifts in the
// encoder.
const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool compressText(const std::string& text, std::string* block) {
    // The text is taken as a C string: it ends at its first NUL byte.
    size_t length = strnlen(text.c_str(), text.size());
    // For "ab", a NUL and "cd", length is 2 and the rest is left out.
    if (ZlibUtil::CompressWithLengthWithOutData(bytesOf(text), length, block)) return true;
    APPLOG("压缩失败");
    return false;
}

bool uncompressBlock(const std::string& block, std::string* out) {
    if (ZlibUtil::UnCompressWithLengthWithOutData(bytesOf(block), block.size(), out)) return true;
    APPLOG("解压缩失败");
    return false;
}

}  // namespace

std::string DataUtil::dataHandleTypeData(int mode) {
    // Stores the number itself, not its digit: mode 1 becomes the byte 0x01.
    return std::string(1, (char)(unsigned char)mode);
}

bool DataUtil::encodeStringWithDataMode(const std::string& text, int mode, std::string* out) {
    out->clear();
    std::string payload;
    switch (mode) {
    case 0:
        payload = text;
        break;
    case 1:
        if (!AESConvert::encryptString(text, &payload)) return false;
        break;
    case 2:
        if (!compressText(text, &payload)) return false;
        break;
    case 3:
        // Compression comes first, since enciphered bytes hardly shrink. The cipher then works on
        // payload in place, and decodeData undoes the two steps in reverse.
        if (!compressText(text, &payload) || !AESConvert::encryptData(&payload)) return false;
        break;
    default:
        return false;
    }
    *out = dataHandleTypeData(mode) + payload;
    return true;
}

bool DataUtil::decodeData(const std::string& data, std::string* out) {
    out->clear();
    if (data.empty()) return false;
    // Read as unsigned, so a byte such as 0xff becomes 255 and falls to the default case.
    int mode = (unsigned char)data[0];
    // Empty when the envelope is a mode byte alone; mode 0 then succeeds with an empty text.
    std::string payload = data.substr(1);
    switch (mode) {
    case 0:
        *out = payload;
        return true;
    case 1:
        if (!AESConvert::decrypt2Data(&payload)) return false;
        *out = payload;
        return true;
    case 2:
        return uncompressBlock(payload, out);
    case 3:
        // Deciphers first; if that fails, && keeps the bytes from reaching the decompressor.
        return AESConvert::decrypt2Data(&payload) && uncompressBlock(payload, out);
    default:
        return false;
    }
}

bool DataUtil::GenHttpReqDataWithDic(const Json::Value& params, std::string* out) {
    out->clear();
    std::string json;
    std::string envelope;
    if (!JSONUtil::JSONStringWithJSONObject(params, &json)) return false;
    if (!encodeStringWithDataMode(json, 1, &envelope)) return false;
    *out = base64EncodeDataToString(envelope);
    return true;
}

std::string DataUtil::base64EncodeDataToString(const std::string& data) {
    std::string text;
    // Rounds up to whole groups: 4 bytes need 2 groups, so 8 characters.
    text.reserve((data.size() + 2) / 3 * 4);
    const unsigned char* p = bytesOf(data);
    size_t n = data.size();
    size_t i = 0;
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top. "Man" is 0x4D616E,
    // giving 19, 22, 5 and 46, so "TWFu".
    for (; i + 3 <= n; i += 3) {
        uint32_t v = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8) | p[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    // One or two bytes left over are filled up with zero bits, and "=" stands for each missing
    // byte: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (n - i == 1) {
        uint32_t v = (uint32_t)p[i] << 16;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += "==";
    } else if (n - i == 2) {
        uint32_t v = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

bool DataUtil::base64DecodeToData(const std::string& text, std::string* out) {
    out->clear();
    size_t n = text.size();
    // An empty text passes and yields no bytes with true; it is decodeData that refuses the empty
    // envelope.
    if (n % 4 != 0) return false;
    size_t padding = 0;
    if (n >= 1 && text[n - 1] == '=') ++padding;
    if (n >= 2 && text[n - 2] == '=') {
        if (padding == 0) return false;  // "x=" followed by a non-pad character
        ++padding;
    }
    std::string bytes;
    bytes.reserve(n / 4 * 3);
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            size_t at = i + k;
            // Only the last one or two positions count as padding, and they add zero bits. Any
            // earlier "=" reaches base64Value and is refused.
            if (at >= n - padding) {
                v[k] = 0;
                continue;
            }
            v[k] = base64Value((unsigned char)text[at]);
            if (v[k] < 0) return false;  // also "=" before the end
        }
        // "TQ==" gives 19, 16, 0, 0, so word is 0x4D0000 and three bytes are added.
        uint32_t word = ((uint32_t)v[0] << 18) | ((uint32_t)v[1] << 12) | ((uint32_t)v[2] << 6) | (uint32_t)v[3];
        bytes += (char)((word >> 16) & 0xff);
        bytes += (char)((word >> 8) & 0xff);
        bytes += (char)(word & 0xff);
    }
    // Cuts the bytes that padding stood for: two of the three for "TQ==", leaving "M".
    bytes.resize(bytes.size() - padding);
    *out = std::move(bytes);
    return true;
}
