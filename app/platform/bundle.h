// The application's bundle: the folder of its resources (language files,
// images, the icon font) and its versions. Resources are found in the
// folder named by the setting resource_dir, else in "resources" beside the
// executable, else in the source tree's resources folder (a build run from
// its build folder). Tests point it elsewhere with setResourceDir.
//
// Main thread only.
#ifndef TAVIK_BUNDLE_H
#define TAVIK_BUNDLE_H

#include <string>

class Bundle {
public:
    static Bundle& main();

    // The resource "<name>.<type>" if it exists as a regular file, else
    // empty. Names holding "/" or starting with "." are refused.
    std::string pathForResource(const std::string& name, const std::string& type) const;
    // The folder in force.
    std::string resourceDir() const;
    // Overrides the folder; empty returns to the search above.
    void setResourceDir(const std::string& dir) { m_overrideDir = dir; }

    // The version shown to the user ("0.1.0") and the build version sent
    // at logon ("1"), both fixed by the build.
    static std::string shortVersion();
    static std::string buildVersion();
    // The folder of the running executable, or empty.
    static std::string executableDir();

private:
    std::string m_overrideDir;
};

#endif
