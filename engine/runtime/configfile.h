// Reads "name = value" settings files: one setting per line, '#' starts a
// comment line, blanks around the name and the value are dropped, and a
// UTF-8 byte-order mark at the very start of the text is skipped. Shared
// by the engine's and the application's settings modules.
//
// A settings file is read as the application's stores are (regularfile.h):
// only a regular file, of at most kMaxBytes, opened without waiting (a FIFO
// or a device in its place is refused at once), and text (no NUL byte).
// Problems go to stderr, one line each, naming the file, the line and the
// setting; values are shown only when the settings module passes them on
// (never a secret). Any thread; the sink decides what is shared.
#ifndef TAVIK_CONFIGFILE_H
#define TAVIK_CONFIGFILE_H

#include <stddef.h>

#include <functional>
#include <string>

class ConfigFile {
public:
    static const size_t kMaxBytes = 1 << 20;
    // At most this many problem lines per file; a last line counts the rest.
    static const int kMaxReports = 20;

    enum Verdict { TAKEN, UNKNOWN, REFUSED };
    // Called once per setting line. For REFUSED, `why` completes the
    // report "FILE:LINE: NAME ..." (what was refused, what is expected,
    // what stays).
    typedef std::function<Verdict(const std::string& name, const std::string& value, std::string* why)> Sink;

    // Reads and parses the file at `path`. False, with one line on stderr
    // that names the file and the reason, when it is missing, not a
    // regular file, larger than kMaxBytes, unreadable or not text.
    static bool load(const std::string& path, const Sink& sink);
    // Parses text already in memory; `origin` names it in reports.
    static void parse(const std::string& text, const std::string& origin, const Sink& sink);

    // `text` cut to 64 bytes, with control and non-ASCII bytes as \xNN:
    // fit for a terminal whatever the file held.
    static std::string printable(const std::string& text);
};

#endif
