/*
 * Runs the openssl program on a byte string by way of two temporary files and returns what it
 * wrote. The AES and MD5 wrappers differ only in the arguments they give runTool.
 */
#include "opensslcli.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

std::string toHex(const uint8_t* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        // High nibble first, so 0x3f becomes "3f".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

namespace {

Bytes runTool(const std::string& args, const Bytes& input) {
    std::string dir = ::testing::TempDir();
    // The process id keeps parallel test processes apart; calls within one process share these
    // names and must not overlap.
    std::string in = dir + "openssl-in-" + std::to_string(getpid());
    std::string out = dir + "openssl-out-" + std::to_string(getpid());
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());
    std::string cmd = "openssl " + args + " < '" + in + "' > '" + out + "' 2>/dev/null";
    Bytes result;
    // Output is read only after exit status 0, so a failed run returns empty bytes.
    if (system(cmd.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    unlink(in.c_str());
    unlink(out.c_str());
    return result;
}

}  // namespace

Bytes opensslAes(const Bytes& input, const uint8_t key[16], bool decrypt) {
    return runTool(std::string("enc -aes-128-ecb -nopad ") + (decrypt ? "-d " : "") + "-K " + toHex(key, 16), input);
}

Bytes opensslMd5(const Bytes& input) { return runTool("dgst -md5 -binary", input); }
