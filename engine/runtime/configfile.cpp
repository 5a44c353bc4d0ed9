/*
 * Turns the text of a settings file into one callback per setting line and knows nothing of the
 * settings themselves. A file is read and checked as a whole before its first line is parsed, so a
 * rejected file changes nothing. In parsing, a bad line costs only itself: it is reported with its
 * number, and the lines after it still reach the sink.
 */
#include "configfile.h"

#include <stdio.h>

#include <sstream>

#include "regularfile.h"

namespace {

std::string trim(const std::string& s) {
    // The carriage return is in the set so that lines ending in CR LF lose it; getline has already
    // removed the line feed.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string ConfigFile::printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 64; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            // Room for the four characters of one escape, such as \x1b, and the closing NUL.
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > 64) out += "...";
    return out;
}

bool ConfigFile::load(const std::string& path, const Sink& sink) {
    std::string text, error;
    if (RegularFile::read(path, kMaxBytes, &text, &error) != RegularFile::OK) {
        fprintf(stderr, "config: %s: not read: %s\n", printable(path).c_str(), error.c_str());
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        fprintf(stderr, "config: %s: not read: not a text file (it holds a NUL byte)\n", printable(path).c_str());
        return false;
    }
    parse(text, path, sink);
    return true;
}

void ConfigFile::parse(const std::string& text, const std::string& origin, const Sink& sink) {
    std::string where = printable(origin);
    // Some editors start a UTF-8 file with a byte-order mark. There it marks
    // the encoding and is dropped; anywhere else it stays part of its line.
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    size_t skip = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    std::istringstream lines(text.substr(skip));
    std::string line;
    int number = 0, reports = 0;
    // Counts every problem but prints only the first kMaxReports: with 23 bad lines, 20 are
    // printed and the closing line says 3 more.
    auto report = [&](const std::string& what) {
        if (++reports <= kMaxReports) fprintf(stderr, "config: %s:%d: %s\n", where.c_str(), number, what.c_str());
    };
    while (std::getline(lines, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        // The first '=' splits the line, so a value may hold others: "a = b = c" gives the name
        // "a" and the value "b = c". A '#' after the value stays part of it.
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            report("not a \"name = value\" line, skipped");
            continue;
        }
        std::string name = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        std::string why;
        switch (sink(name, value, &why)) {
            case TAKEN:
                break;
            case UNKNOWN:
                report("unknown setting '" + printable(name) + "', skipped");
                break;
            case REFUSED:
                report(printable(name) + " = " + why);
                break;
        }
    }
    if (reports > kMaxReports)
        fprintf(stderr, "config: %s: %d more lines with problems not shown\n", where.c_str(), reports - kMaxReports);
}
