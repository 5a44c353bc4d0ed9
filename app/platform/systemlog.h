// The application's debug log: one line per message, "[app:function] text",
// to standard error unless a sink is installed (tests capture lines with
// one). The application's own lines never carry a secret: no user id,
// streaming key, device id or whole server reply.
//
// Any thread may log; the sink is called under the log's lock, so a sink
// must not log itself.
#ifndef TAVIK_SYSTEMLOG_H
#define TAVIK_SYSTEMLOG_H

#include <functional>
#include <string>

class SystemLog {
public:
    typedef std::function<void(const std::string& line)> Sink;

    // Formats and emits one line; longer lines are cut at 4 KiB.
    static void write(const char* func, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Replaces the destination; an empty sink restores standard error.
    static void setSink(const Sink& sink);
};

#define APPLOG(...) SystemLog::write(__func__, __VA_ARGS__)

#endif
