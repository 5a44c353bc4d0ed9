// Settings files: the reader and the "name = value" parser with the
// engine's and the application's setting tables, fed through a memory
// file (a regular file, as the reader wants). The settings are put back
// after each input.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "appsettings.h"
#include "enginesettings.h"
#include "fuzzquiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size > 65536) return 0;
    int fd = memfd_create("fuzz-config", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    EngineSettings engine = engineSettings();
    AppSettings app = appSettings();
    loadEngineSettingsFile(path);
    loadAppSettingsFile(path);
    engineSettings() = engine;
    appSettings() = app;
    close(fd);
    return 0;
}
