// DataUtil: the envelope around every API request, reply and guide file.
// On the wire it is base64 text of a mode byte followed by the payload:
//
//   0  the JSON text's UTF-8, as is
//   1  the same under AES-256-CTR (length unchanged)
//   2  a zlib block of the text (see ZlibUtil)
//   3  mode 2's block, length field and all, under AES-256-CTR
//
// We always send mode 1 and accept whatever mode a reply starts with.
// Base64 uses the standard alphabet with "=" padding and no line breaks,
// and is read strictly: a stray character (line breaks too), a length not
// divisible by 4 or padding in the wrong place is refused.
//
// Any thread; no shared state.
#ifndef TAVIK_DATAUTIL_H
#define TAVIK_DATAUTIL_H

#include <json/value.h>

#include <string>

class DataUtil {
public:
    // The request body for `params`: JSON text, envelope mode 1, base64.
    // False when the params cannot be written as JSON or enciphered.
    static bool GenHttpReqDataWithDic(const Json::Value& params, std::string* out);
    // Builds an envelope. Modes 2 and 3 compress the text up to its first
    // NUL byte. False for a mode above 3 or a failed compression (logged
    // "压缩失败").
    static bool encodeStringWithDataMode(const std::string& text, int mode, std::string* out);
    // Opens an envelope. False for an empty input, a mode above 3, or a
    // failed decompression (logged "解压缩失败").
    static bool decodeData(const std::string& data, std::string* out);
    // The 1-byte buffer holding `mode`.
    static std::string dataHandleTypeData(int mode);
    static std::string base64EncodeDataToString(const std::string& data);
    static bool base64DecodeToData(const std::string& text, std::string* out);
};

#endif
