/*
 * Compresses a buffer behind a four-byte size and restores it. Both ways clear the caller's string
 * before anything else, so a false return leaves it empty and the input must not point into it.
 * The block written for empty input is refused on reading.
 */
#include "zlibutil.h"

#include <zlib.h>

bool ZlibUtil::CompressWithLengthWithOutData(const unsigned char* data, size_t length, std::string* out) {
    out->clear();
    if (length > (size_t)kMaxInflatedLength) return false;
    if (length == 0) {
        out->assign(4, '\0');
        return true;
    }
    uLongf room = compressBound((uLong)length);
    out->resize(4 + room);
    unsigned char* dest = reinterpret_cast<unsigned char*>(&(*out)[0]);
    if (compress(dest + 4, &room, data, (uLong)length) != Z_OK) {
        out->clear();
        return false;
    }
    // The stream is usually shorter than the bound: compress has put its real size in room, and
    // the spare tail goes.
    out->resize(4 + room);
    uint32_t n = (uint32_t)length;
    dest = reinterpret_cast<unsigned char*>(&(*out)[0]);
    // A length of 300 (0x12C) is stored as 2C 01 00 00 on any machine.
    dest[0] = (unsigned char)(n & 0xff);
    dest[1] = (unsigned char)((n >> 8) & 0xff);
    dest[2] = (unsigned char)((n >> 16) & 0xff);
    dest[3] = (unsigned char)((n >> 24) & 0xff);
    return true;
}

bool ZlibUtil::UnCompressWithLengthWithOutData(const unsigned char* block, size_t length, std::string* out) {
    out->clear();
    if (length < 4) return false;
    uint32_t raw = (uint32_t)block[0] | ((uint32_t)block[1] << 8) | ((uint32_t)block[2] << 16) |
                   ((uint32_t)block[3] << 24);
    int32_t declared = (int32_t)raw;
    if (declared <= 0 || declared > kMaxInflatedLength) return false;
    out->resize((size_t)declared);
    uLongf produced = (uLongf)declared;
    uLong consumed = (uLong)(length - 4);
    int rc = uncompress2(reinterpret_cast<unsigned char*>(&(*out)[0]), &produced, block + 4, &consumed);
    if (rc != Z_OK || produced != (uLongf)declared) {
        out->clear();
        return false;
    }
    return true;
}
