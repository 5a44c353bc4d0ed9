// AES-256 in counter (CTR) mode with the envelope's key and initial counter
// block (settings envelope_key and envelope_counter). Every message is
// enciphered from the same initial counter; the counter block is one
// 128-bit big-endian number, incremented after each 16-byte block and
// wrapping from all ones to zero. Deciphering is the same operation.
//
// Any thread: the key schedule and counter are per call. Fails (false,
// logged without the key) only when the settings do not hold a 32-byte key
// and a 16-byte counter, or the cipher cannot run.
#ifndef TAVIK_AESCONVERT_H
#define TAVIK_AESCONVERT_H

#include <stddef.h>

#include <string>

class AESConvert {
public:
    // The UTF-8 bytes of `text`, enciphered.
    static bool encryptString(const std::string& text, std::string* out);
    // Enciphers `buffer` in place.
    static bool encryptData(std::string* buffer);
    // Deciphers `buffer` in place.
    static bool decrypt2Data(std::string* buffer);

    // CTR over `length` bytes in place with an explicit key and counter.
    static bool aesCtrCrypt(const unsigned char key[32], const unsigned char counter[16], unsigned char* data,
                            size_t length);
};

#endif
