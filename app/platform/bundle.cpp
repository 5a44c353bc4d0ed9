/*
 * Finds the application's resource folder and files, and returns the version strings compiled in.
 * pathForResource vets the name and type, asks resourceDir for the folder and returns a path only
 * if a regular file is there.
 */
#include "bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include "appsettings.h"

#ifndef TAVIK_VERSION
#define TAVIK_VERSION "0.0.0"
#endif
#ifndef TAVIK_BUILD_NUMBER
#define TAVIK_BUILD_NUMBER "0"
#endif

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool safeName(const std::string& name) {
    // A NUL is refused because stat reads the path as a C string and would test a shorter path
    // than the one returned.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

Bundle& Bundle::main() {
    // Created on first use and not destroyed at exit, so references to it stay valid during
    // shutdown.
    static Bundle* bundle = new Bundle();
    return *bundle;
}

std::string Bundle::executableDir() {
    char path[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    std::string exe(path);
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string Bundle::resourceDir() const {
    // The override and the setting are returned without checking that the folder exists.
    if (!m_overrideDir.empty()) return m_overrideDir;
    if (!appSettings().resourceDir.empty()) return appSettings().resourceDir;
    std::string beside = executableDir() + "/resources";
    if (isDir(beside)) return beside;
#ifdef TAVIK_SOURCE_RESOURCES
    return TAVIK_SOURCE_RESOURCES;
#else
    return beside;
#endif
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
    if (!safeName(name) || (!type.empty() && !safeName(type))) return std::string();
    std::string path = resourceDir() + "/" + name;
    if (!type.empty()) path += "." + type;
    return isFile(path) ? path : std::string();
}

std::string Bundle::shortVersion() {
    return TAVIK_VERSION;
}

std::string Bundle::buildVersion() {
    return TAVIK_BUILD_NUMBER;
}
