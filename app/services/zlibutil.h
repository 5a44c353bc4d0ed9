// The envelope's zlib block: a 4-byte length (the uncompressed size, u32
// little-endian) followed by the output of zlib's compress (an RFC 1950
// stream at the default level). An empty text is the block 00 00 00 00.
//
// Reading checks the length before it sizes anything: 0, negative (read as
// signed) and lengths above kMaxInflatedLength are refused, and the stream
// must inflate to exactly the declared size.
//
// Any thread; no shared state.
#ifndef TAVIK_ZLIBUTIL_H
#define TAVIK_ZLIBUTIL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

class ZlibUtil {
public:
    // The largest uncompressed size a block may declare (a guide file of
    // several days for every channel is a few MiB).
    static const int32_t kMaxInflatedLength = 64 << 20;

    // Writes the block of `length` bytes at `data` to `out`. False when the
    // length is above kMaxInflatedLength or zlib fails.
    static bool CompressWithLengthWithOutData(const unsigned char* data, size_t length, std::string* out);
    // Reads a block into `out`. False (with `out` emptied) for fewer than
    // 4 bytes, a refused length, a damaged stream or a size mismatch.
    static bool UnCompressWithLengthWithOutData(const unsigned char* block, size_t length, std::string* out);
};

#endif
