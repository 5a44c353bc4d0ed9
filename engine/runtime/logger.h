// The engine's logger, one per process. Use the LOGD/LOGI/LOGW/LOGE macros
// below: they stamp each line with the calling function, the bare source
// file name and the line number.
//
// Line: "[LEVEL:function:file:line]yyyy-mm-dd hh:mm:ss-mmm message\n",
// printed to standard output (never waiting for it, through a
// ConsoleWriter: a line that standard output cannot take at once is dropped
// and counted, and the count is printed as soon as standard output takes
// data again, by the writer thread, which retries every 200 ms, or before
// the next line, whichever comes first) and, when a log directory was given, queued in
// segments that a writer thread appends to one file per local day,
// "<dir>/yyyy-mm-dd-<pid>.log" (mode 0600).
//
// Threads: logPrint, the macros, setLogLevel and getLogLevel may be called
// from any thread. initLogger and uninitLogger are called by the engine's
// start and stop, on the thread that starts the engine, while no other
// thread logs.
#ifndef TAVIK_LOGGER_H
#define TAVIK_LOGGER_H

#include <stdarg.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "condition.h"
#include "consolewriter.h"
#include "linklist.h"
#include "locker.h"
#include "logsegment.h"

// Levels; lines below the process-wide minimum are dropped.
enum {
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_INFO = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_ERROR = 3,
};

class Logger;

// Bytes per file segment and per line buffer unless initLogger is told
// otherwise.
const int kLogSegmentSize = 65536;

// Creates the process-wide logger unless one exists (a second call changes
// nothing). `dir` null or empty: console only. `consoleOff` silences
// standard output. Without a logger (before this, after uninitLogger, or
// when the writer thread could not start) logging does nothing.
void initLogger(const char* dir, bool consoleOff, int segmentSize = kLogSegmentSize);
// Writes every queued line, stops the writer and destroys the logger.
void uninitLogger();
// The process-wide logger; null when there is none.
Logger* getLogger();

// The minimum level (0 to 3); INFO until set. Read without a lock.
void setLogLevel(int level);
int getLogLevel();

// Formats one line and logs it through `logger` (does nothing when it is
// null or `level` is below the minimum). `file` is the source file's name
// as it should appear in the line.
void logPrint(Logger* logger, int level, const char* func, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));

// The wall clock of line stamps and file days. Tests install a clock of
// their own to cross midnight; null restores gettimeofday.
typedef void (*LogClock)(struct timeval* now);
void setLogClock(LogClock clock);

// The logger object behind the functions above. Lines are formatted into
// one buffer under the line lock; with a directory they are appended to the
// current segment, and a segment that cannot take the next line is queued
// for the writer thread, which appends it to the day's file. Lock order:
// line lock, then queue lock; the writer never holds both.
class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Set before init (initLogger does this).
    void configure(const char* dir, bool consoleOff, int segmentSize);
    // Allocates the segments and the line buffer and starts the writer
    // thread. False when the thread could not be started.
    bool init();
    // Queues what the current segment holds and waits until the writer has
    // written everything and ended.
    void stop();
    // Formats and emits one line (logPrint's work after its level test).
    void printLine(int level, const char* func, const char* file, int line, const char* fmt, va_list args);

private:
    typedef LinkNode<LogSegment> SegmentNode;

    static void* writerMain(void* arg);
    void runWriter();
    int formatLine(int level, const char* func, const char* file, int line, const char* fmt, va_list args);
    void queueCurrent();  // line lock held
    void chooseFile();
    void closeFile();
    // Console output without waiting (line lock held).
    void printConsole(const char* line, int len);
    // Writer thread: the console's backlog retried under the line lock.
    void retryConsole();

    Locker m_lineLock;
    Locker m_queueLock;
    Condition m_cond;
    int m_fd;
    bool m_stopping;  // guarded by the queue lock
    bool m_consoleOff;
    bool m_fileOn;
    LinkList<SegmentNode> m_queue;     // full segments, oldest first
    LinkList<SegmentNode> m_freeList;  // head is the current segment
    LogSegment* m_current;
    int m_segmentSize;
    char m_dir[1024];
    bool m_writerRunning;  // guarded by the line lock
    char* m_lineBuffer;
    time_t m_fileDay;          // the day of the open file (0: none opened yet)
    ConsoleWriter* m_console;  // null with the console off
    // Something is held back or counted: the writer retries the console.
    std::atomic<bool> m_consoleBacklog;
};

// A source path reduced, at compile time, to the file's name without
// directory and extension ("engine/runtime/eventlooper.cpp" -> "eventlooper").
struct LogSourceName {
    char text[64] = {};
    constexpr explicit LogSourceName(const char* path) {
        int start = 0;
        int dot = -1;
        int end = 0;
        for (; path[end] != '\0'; ++end) {
            if (path[end] == '/') {
                start = end + 1;
                dot = -1;
            }
            if (path[end] == '.') dot = end;
        }
        if (dot > start) end = dot;
        int n = 0;
        for (int i = start; i < end && n < (int)sizeof(text) - 1; ++i) text[n++] = path[i];
    }
};

// The level is tested before the arguments are evaluated.
#define TAVIK_LOG_AT(level, ...)                                                                   \
    do {                                                                                           \
        if ((level) >= getLogLevel()) {                                                            \
            static constexpr LogSourceName tavikLogSource_(__FILE__);                              \
            logPrint(getLogger(), (level), __func__, tavikLogSource_.text, __LINE__, __VA_ARGS__); \
        }                                                                                          \
    } while (0)

#define LOGD(...) TAVIK_LOG_AT(LOG_LEVEL_DEBUG, __VA_ARGS__)
#define LOGI(...) TAVIK_LOG_AT(LOG_LEVEL_INFO, __VA_ARGS__)
#define LOGW(...) TAVIK_LOG_AT(LOG_LEVEL_WARN, __VA_ARGS__)
#define LOGE(...) TAVIK_LOG_AT(LOG_LEVEL_ERROR, __VA_ARGS__)

#endif
