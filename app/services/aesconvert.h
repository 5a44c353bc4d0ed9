// AESConvert: AES-256-CTR for the payload envelope, keyed by the settings
// envelope_key and envelope_counter. Each message starts again from that
// same counter value. The counter block counts as one 128-bit big-endian
// number, +1 per 16-byte block, wrapping from all ones to zero; encrypting
// and decrypting are the same operation.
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
