// The payload envelope of every API request and reply and every guide file:
// one mode byte, then the payload, carried on HTTP as base64 text.
//
//   mode 0  the UTF-8 bytes of the JSON text
//   mode 1  those bytes enciphered with AES-256-CTR (same length)
//   mode 2  a zlib block of the text (see ZlibUtil)
//   mode 3  a zlib block, the whole block (length field included) then
//           enciphered with AES-256-CTR
//
// Requests are always sent in mode 1; replies are read in whichever mode
// their first byte names. Base64 is the standard alphabet with "=" padding
// and no line breaks, read strictly: any other character (a line break
// included), a length that is not a multiple of 4 or misplaced padding
// makes the text unreadable.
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
