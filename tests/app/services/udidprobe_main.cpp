// udid-probe FOLDER: prints "UDID=<id>" for the keychain in FOLDER, as one
// launch of the application would make or read it. The logon tests run it
// twice to see the id survive a process.
#include <stdio.h>

#include <string>

#include "keychain.h"
#include "svudidtools.h"
#include "systemlog.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: udid-probe FOLDER\n");
        return 2;
    }
    SystemLog::setSink([](const std::string&) {});
    Keychain store(argv[1]);
    std::string id = SvUDIDTools::UDID(store);
    printf("UDID=%s\n", id.c_str());
    return id.empty() ? 1 : 0;
}
