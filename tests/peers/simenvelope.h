// The operator's side of the payload envelope: seals what the simulated
// servers send and opens what the client posts, sharing no code with the
// client. An envelope is base64 of a mode byte and the payload; the modes
// are plain, AES-256-CTR, a zlib block, and a zlib block under AES-256-CTR
// (0 to 3). A zlib block is a u32 little-endian length and a zlib stream.
// The keystream is AES-256 of a 128-bit big-endian counter block counted
// here; zlib runs through its stream interface.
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
