// The application's stored files: the defaults file and the keychain file,
// read from a file the input fills, then queried.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzzquiet.h"
#include "keychain.h"
#include "userdefaults.h"

namespace {

// The static keeps one mkdtemp folder for the whole process, so each input overwrites the files of
// the last; if mkdtemp fails, the string stays empty and the next call tries again.
std::string folder() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tavik-fuzz-stores-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir = tmpl;
    }
    return dir;
}

// Mode "wb" truncates, so no tail of a longer earlier input survives; size 0 leaves an empty file.
void writeAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (size > 0) fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 1 || size > 256 * 1024 || folder().empty()) return 0;
    // Bit 0 of the first byte picks the store and the rest is the file's content, so a one-byte
    // input gives an empty file.
    if (data[0] & 1) {
        std::string path = folder() + "/defaults.json";
        writeAll(path, data + 1, size - 1);
        UserDefaults d(path);
        d.load();
        d.objectForKey("AppleLanguages");
        d.boolForKey("first_launch");
        d.hasKey("x");
    } else {
        // Built before the write because its filePath() names the file to fill.
        Keychain k(folder());
        writeAll(k.filePath(), data + 1, size - 1);
        Keychain::Attributes query;
        query["svce"] = "MY_APP_CREDENTIALS";
        Keychain::Item item;
        k.copyMatching(query, &item);
        query["acct"] = "UUID";
        k.copyMatching(query, &item);
    }
    return 0;
}
