#include "logger.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_minLevel{LOG_LEVEL_INFO};
std::atomic<LogClock> g_clock{nullptr};

// Each name is 5 characters wide, so the stamps line up.
const char kLevelNames[4][10] = {"DEBUG", "INFO ", "WARN ", "ERROR"};

// A segment must hold at least a header and a short message.
const int kMinSegmentSize = 256;
// The writer wakes at least this often even when nothing is queued.
const int kWriterWaitMs = 3600000;
// While console lines are held back or dropped, the writer tries the
// console this often, so that the count goes out once output flows again
// even when no new line comes.
const int kConsoleRetryMs = 200;
// How often stop looks whether the writer has ended.
const useconds_t kStopPollUs = 100000;

void currentTime(struct timeval* now) {
    LogClock clock = g_clock.load(std::memory_order_acquire);
    if (clock != nullptr) {
        clock(now);
    } else {
        gettimeofday(now, nullptr);
    }
}

// The whole local date, not only the day of the month: a file opened on
// the 15th of one month must not take the lines of the 15th of the next.
bool sameLocalDay(time_t a, time_t b) {
    struct tm ta, tb;
    localtime_r(&a, &ta);
    localtime_r(&b, &tb);
    return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

}  // namespace

// ---- Process-wide functions ------------------------------------------------

void initLogger(const char* dir, bool consoleOff, int segmentSize) {
    if (g_logger.load() != nullptr) return;
    Logger* logger = new Logger();
    g_logger.store(logger);
    logger->configure(dir, consoleOff, segmentSize);
    if (!logger->init()) {
        g_logger.store(nullptr);
        delete logger;
    }
}

void uninitLogger() {
    Logger* logger = g_logger.load();
    if (logger == nullptr) return;
    logger->stop();
    g_logger.store(nullptr);
    delete logger;
}

Logger* getLogger() {
    return g_logger.load(std::memory_order_acquire);
}

void setLogLevel(int level) {
    g_minLevel.store(level, std::memory_order_relaxed);
}

int getLogLevel() {
    return g_minLevel.load(std::memory_order_relaxed);
}

void setLogClock(LogClock clock) {
    g_clock.store(clock, std::memory_order_release);
}

void logPrint(Logger* logger, int level, const char* func, const char* file, int line, const char* fmt, ...) {
    if (logger == nullptr || level < getLogLevel()) return;
    va_list args;
    va_start(args, fmt);
    logger->printLine(level, func, file, line, fmt, args);
    va_end(args);
}

// ---- Logger ----------------------------------------------------------------

Logger::Logger()
    : m_fd(-1),
      m_stopping(false),
      m_consoleOff(false),
      m_fileOn(false),
      m_current(nullptr),
      m_segmentSize(kLogSegmentSize),
      m_writerRunning(false),
      m_lineBuffer(nullptr),
      m_fileDay(0),
      m_console(nullptr),
      m_consoleBacklog(false) {
    m_dir[0] = '\0';
}

Logger::~Logger() {
    delete m_console;
    delete[] m_lineBuffer;
    for (LinkList<SegmentNode>* list : {&m_queue, &m_freeList}) {
        while (SegmentNode* node = list->getHead()) delete node->owner;
    }
    m_current = nullptr;
}

void Logger::configure(const char* dir, bool consoleOff, int segmentSize) {
    m_consoleOff = consoleOff;
    m_segmentSize = segmentSize < kMinSegmentSize ? kMinSegmentSize : segmentSize;
    if (dir != nullptr) snprintf(m_dir, sizeof(m_dir), "%s", dir);  // a longer path is cut
}

bool Logger::init() {
    m_fileOn = m_dir[0] != '\0';
    LogSegment* first = new LogSegment(m_segmentSize);
    LogSegment* second = new LogSegment(m_segmentSize);
    m_freeList.addTail(&first->link);
    m_freeList.addTail(&second->link);
    m_current = first;
    m_lineBuffer = new char[m_segmentSize];
    if (!m_consoleOff) {
        m_console = new ConsoleWriter(STDOUT_FILENO, m_segmentSize, "[WARN :logger]", "standard output");
        fflush(stdout);  // what stdio holds goes before our lines
    }

    logPrint(this, LOG_LEVEL_DEBUG, "init", "logger", __LINE__, "init %s", m_dir);

    m_lineLock.lock();
    if (ls_thread_create(&Logger::writerMain, this, nullptr)) m_writerRunning = true;
    bool started = m_writerRunning;
    m_lineLock.unlock();
    return started;
}

void Logger::stop() {
    // The last segment is queued before the writer may see the stopping
    // flag: a writer that found the queue empty with the flag set would
    // end without writing it.
    m_lineLock.lock();
    if (m_console != nullptr) m_console->flushBacklog();  // one last try, no waiting
    if (m_fileOn && m_current->used() > 0) queueCurrent();
    m_queueLock.lock();
    m_stopping = true;
    m_queueLock.unlock();
    while (m_writerRunning) {
        m_lineLock.unlock();
        m_queueLock.lock();
        m_cond.signal();
        m_queueLock.unlock();
        usleep(kStopPollUs);
        m_lineLock.lock();
    }
    m_lineLock.unlock();
}

// "[LEVEL:func:file:line]yyyy-mm-dd hh:mm:ss-mmm message\n" into the line
// buffer; returns its length (at most the segment size, no NUL counted).
int Logger::formatLine(int level, const char* func, const char* file, int line, const char* fmt,
                       va_list args) {
    if (level < LOG_LEVEL_DEBUG) level = LOG_LEVEL_DEBUG;
    if (level > LOG_LEVEL_ERROR) level = LOG_LEVEL_ERROR;
    struct timeval now;
    currentTime(&now);
    time_t seconds = now.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);

    int n = snprintf(m_lineBuffer, m_segmentSize, "[%s:%s:%s:%d]%d-%02d-%02d %02d:%02d:%02d-%03d ",
                     kLevelNames[level], func != nullptr ? func : "", file != nullptr ? file : "", line,
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, (int)(now.tv_usec / 1000));
    if (n < 0) n = 0;
    if (n > m_segmentSize - 1) n = m_segmentSize - 1;  // absurdly long names: header cut

    // The message gets what is left minus 3; a longer one is cut there.
    int room = m_segmentSize - n - 3;
    if (room > 0) {
        int written = vsnprintf(m_lineBuffer + n, room, fmt != nullptr ? fmt : "", args);
        if (written > room - 1) written = room - 1;
        if (written > 0) n += written;
    }
    m_lineBuffer[n++] = '\n';
    return n;
}

void Logger::printLine(int level, const char* func, const char* file, int line, const char* fmt,
                       va_list args) {
    m_lineLock.lock();
    int len = formatLine(level, func, file, line, fmt, args);
    if (m_fileOn) {
        if (len > m_current->remaining) queueCurrent();
        memcpy(m_current->cursor, m_lineBuffer, len);
        m_current->cursor += len;
        m_current->remaining -= len;
    }
    // Written as bytes: a '%' in the message must not be read as a format.
    // Flushed per line: a console read through a pipe sees each line as it happens.
    if (!m_consoleOff) printConsole(m_lineBuffer, len);
    m_lineLock.unlock();
}

void Logger::printConsole(const char* line, int len) {
    if (m_console == nullptr || m_console->writeLine(line, len)) return;
    if (!m_consoleBacklog.exchange(true)) {
        // The writer may be in its long wait: wake it to retry the console.
        m_queueLock.lock();
        m_cond.signal();
        m_queueLock.unlock();
    }
}

void Logger::retryConsole() {
    m_lineLock.lock();
    if (m_console != nullptr) m_consoleBacklog.store(!m_console->flushBacklog(), std::memory_order_relaxed);
    m_lineLock.unlock();
}

// Moves the current segment to the writer's queue; the next free segment
// (or a new one, when the writer is behind) becomes current.
void Logger::queueCurrent() {
    m_queueLock.lock();
    SegmentNode* full = m_freeList.getHead();
    m_queue.addTail(full);
    SegmentNode* next = m_freeList.readHead();
    if (next == nullptr) {
        LogSegment* fresh = new LogSegment(m_segmentSize);
        m_freeList.addHead(&fresh->link);
        next = &fresh->link;
    }
    m_current = next->owner;
    m_cond.signal();
    m_queueLock.unlock();
}

void* Logger::writerMain(void* arg) {
    static_cast<Logger*>(arg)->runWriter();
    return nullptr;
}

void Logger::runWriter() {
    while (true) {
        m_queueLock.lock();
        while (m_queue.size() == 0) {
            if (m_stopping) {
                m_queueLock.unlock();
                closeFile();
                // After this the logger may be destroyed: touch nothing more.
                m_lineLock.lock();
                m_writerRunning = false;
                m_lineLock.unlock();
                return;
            }
            bool backlog = m_consoleBacklog.load(std::memory_order_relaxed);
            m_cond.wait(m_queueLock, backlog ? kConsoleRetryMs : kWriterWaitMs);
            if (m_consoleBacklog.load(std::memory_order_relaxed)) {
                // Lock order: line lock, then queue lock.
                m_queueLock.unlock();
                retryConsole();
                m_queueLock.lock();
            }
        }
        SegmentNode* node = m_queue.getHead();
        m_queueLock.unlock();

        LogSegment* segment = node->owner;
        chooseFile();
        if (m_fd >= 0) ls_file_write(m_fd, segment->start, segment->used());
        segment->reset();

        m_queueLock.lock();
        m_freeList.addTail(node);
        m_queueLock.unlock();
    }
}

// Writer thread: the file of the local day on which a segment is written.
void Logger::chooseFile() {
    struct timeval now;
    currentTime(&now);
    if (m_fileDay == 0 || !sameLocalDay(m_fileDay, now.tv_sec)) {
        m_fileDay = now.tv_sec;
        closeFile();
    }
    if (m_fd >= 0) return;

    struct tm day;
    localtime_r(&m_fileDay, &day);
    char path[1100];
    snprintf(path, sizeof(path), "%s/%d-%02d-%02d-%d.log", m_dir, day.tm_year + 1900, day.tm_mon + 1,
             day.tm_mday, (int)getpid());
    if (!ls_file_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, &m_fd)) {
        m_fd = -1;
        static const char kOpenError[] = "create log file err!";
        fwrite(kOpenError, 1, sizeof(kOpenError) - 1, stdout);
    }
}

void Logger::closeFile() {
    if (m_fd < 0) return;
    ls_file_close(m_fd);
    m_fd = -1;
}
