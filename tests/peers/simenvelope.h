// The operator's side of the payload envelope, written from the envelope's
// table and sharing no code with the client: base64 text of one mode byte
// and a payload (0 plain, 1 AES-256-CTR, 2 zlib block, 3 zlib block then
// AES-256-CTR; a zlib block is a u32 little-endian length and a zlib
// stream). The keystream is AES-256 of a 128-bit big-endian counter block
// counted here; zlib runs through its stream interface.
//
// Any thread; no shared state.
#ifndef TAVIK_SIMENVELOPE_H
#define TAVIK_SIMENVELOPE_H

#include <string>

class SimEnvelope {
public:
    struct Keys {
        unsigned char key[32];
        unsigned char counter[16];
    };

    explicit SimEnvelope(const Keys& keys) : m_keys(keys) {}

    // JSON text -> base64 envelope of `mode` (0..3). Empty on failure.
    std::string seal(const std::string& text, int mode) const;
    // Base64 envelope -> text; false with `error` set when it cannot.
    bool open(const std::string& base64, std::string* text, std::string* error) const;

    // The pieces, for tests that build damaged envelopes by hand.
    void ctr(std::string* data) const;
    static std::string zlibBlock(const std::string& text);
    static std::string base64(const std::string& bytes);

    // The key and counter of the application's settings (TAVIK_APP_CONFIG),
    // which the operator shares with the client. False when the settings
    // cannot be read or either value is malformed.
    static bool keysFromAppSettings(Keys* keys);
    // "0".."3" -> an envelope mode; false for anything else.
    static bool modeFromText(const std::string& text, int* mode);

private:
    Keys m_keys;
};

#endif
