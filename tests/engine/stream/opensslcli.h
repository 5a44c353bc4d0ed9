// Runs the openssl command-line tool on bytes, so that the engine's crypto
// is checked against an implementation other than the code under test.
#ifndef TAVIK_TEST_OPENSSLCLI_H
#define TAVIK_TEST_OPENSSLCLI_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

std::string toHex(const uint8_t* data, size_t len);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// `openssl enc -aes-128-ecb -nopad [-d] -K <key>` on `input`; the result
// is empty when the tool fails.
Bytes opensslAes(const Bytes& input, const uint8_t key[16], bool decrypt);
// `openssl dgst -md5 -binary` of `input`.
Bytes opensslMd5(const Bytes& input);

#endif
