/*
 * Takes error messages from libVLC and alsa-lib, thins out repeats and writes the rest to the
 * system log. Both callbacks format their message into a fixed buffer and hand it to pass(), which
 * flattens it and runs it through the one shared filter under its lock. take() decides from the
 * time, the module and the format what is written, so its state depends on calls arriving one at a
 * time in time order.
 */
#include "vlclogfilter.h"

#include <alsa/asoundlib.h>
#include <stdarg.h>
#include <stdio.h>

#include <chrono>
#include <mutex>

#include "systemlog.h"

namespace {

struct SharedFilter {
    std::mutex lock;
    VlcLogFilter filter;
};

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SharedFilter* sharedFilter() {
    // Never freed: the library's threads may log until the process ends.
    static SharedFilter* shared = new SharedFilter();
    return shared;
}

void pass(SharedFilter* shared, const std::string& name, const char* format, const char* text) {
    // Some messages span lines ("could not be used:\nNo such file..."):
    // one log line each.
    std::string flat = text;
    for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
    while (!flat.empty() && flat.back() == ' ') flat.pop_back();
    // The clock is read after the lock is taken, so times reach take() in order, and the lines of
    // one call are written together.
    std::lock_guard<std::mutex> guard(shared->lock);
    for (const std::string& out :
         shared->filter.take(steadyMs(), name, format != nullptr ? format : "", flat))
        SystemLog::write("libvlc", "%s", out.c_str());
}

// libVLC's threads, any of them, at any time until the process ends.
void onLibraryLog(void*, int level, const libvlc_log_t* context, const char* format, va_list args) {
    // Debug, notice and warning levels lie below LIBVLC_ERROR, so they cost no formatting or
    // locking.
    if (level < LIBVLC_ERROR) return;
    const char* module = nullptr;
    const char* file = nullptr;
    unsigned line = 0;
    libvlc_log_get_context(context, &module, &file, &line);
    const char* objectType = nullptr;
    const char* header = nullptr;
    uintptr_t id = 0;
    libvlc_log_get_object(context, &objectType, &header, &id);
    std::string name = module != nullptr ? module : "libvlc";
    if (objectType != nullptr) name = name + " " + objectType;
    char text[1024];
    // Longer text is cut to 1023 characters; a negative result leaves the buffer unreliable, hence
    // the reset to an empty string.
    if (vsnprintf(text, sizeof(text), format != nullptr ? format : "", args) < 0) text[0] = '\0';

    pass(sharedFilter(), name, format, text);
}

// alsa-lib's complaints, printed to standard error by default: libVLC's
// ALSA output makes a dozen of them at each failed open.
void onAlsaError(const char*, int, const char* function, int, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof(text), format != nullptr ? format : "", args) < 0) text[0] = '\0';
    va_end(args);
    pass(sharedFilter(), std::string("alsa-lib ") + (function != nullptr ? function : ""), format, text);
}

}  // namespace

std::string VlcLogFilter::countLine(const Kind& kind) {
    return kind.module + ": " + kind.lastText + " (" + std::to_string(kind.counted) +
           " more like it within " + std::to_string(kWindowMs / 1000) + " s)";
}

std::vector<std::string> VlcLogFilter::take(int64_t nowMs, const std::string& module,
                                            const std::string& format, const std::string& text) {
    std::vector<std::string> out;
    for (Kind& k : m_kinds) {
        // This runs before the window is restarted below, so a count is reported against the
        // window it was gathered in.
        if (k.counted > 0 && nowMs - k.windowStart >= kWindowMs) {
            out.push_back(countLine(k));
            k.counted = 0;
        }
    }
    Kind* kind = nullptr;
    // Matching on the format, not the text, puts messages that differ only in their arguments into
    // one kind.
    for (Kind& k : m_kinds)
        if (k.module == module && k.format == format) kind = &k;
    if (kind == nullptr) {
        if (m_kinds.size() >= kMaxKinds) {
            auto oldest = m_kinds.begin();
            for (auto it = m_kinds.begin(); it != m_kinds.end(); ++it)
                if (it->lastSeen < oldest->lastSeen) oldest = it;
            if (oldest->counted > 0) out.push_back(countLine(*oldest));
            m_kinds.erase(oldest);
        }
        m_kinds.push_back(Kind());
        kind = &m_kinds.back();
        kind->module = module;
        kind->format = format;
        kind->windowStart = nowMs;
    }
    // A window opens at a message, not on a fixed beat. With messages at 0, 25, 50 and 75 ms,
    // three are logged and the fourth counted; one at 60000 ms yields "1 more like it", then its
    // own text.
    if (nowMs - kind->windowStart >= kWindowMs) {
        kind->windowStart = nowMs;
        kind->logged = 0;
    }
    kind->lastSeen = nowMs;
    if (kind->logged < kBurst) {
        kind->logged++;
        out.push_back(module + ": " + text);
    } else {
        kind->counted++;
        kind->lastText = text;
    }
    return out;
}

void VlcLogFilter::attach(libvlc_instance_t* instance) {
    libvlc_log_set(instance, onLibraryLog, nullptr);
    // This handler is set for the whole process, not per instance.
    snd_lib_error_set_handler(onAlsaError);
}
