// Whole lines to one output descriptor (standard output or error), never
// waiting for whoever reads it. The descriptor's own flags are left alone
// (other processes share them), and it may be pointed elsewhere at any
// time: each write looks what it names now. A regular file is written
// as it is; a socket is sent to with MSG_DONTWAIT; a pipe or terminal is
// written through a second open of it that does not block (its own
// flags), or, where that cannot be opened (no /proc), only when poll says
// it takes data. Pieces of at most PIPE_BUF bytes, which a pipe takes
// whole or not at all. (A terminal may say it takes data and then take
// less than a piece: only the second open never waits for it.)
//
// A line the output cannot take at once is dropped and counted; a line
// the output took only in part keeps its end here, and that end goes out
// before anything else, so no line is ever cut in the output. Once the
// output takes data again, a note "<tag> N log lines dropped: <name> was
// full" tells how many were lost.
//
// Not locked: its owner serialises the calls (the engine logger under its
// line lock, the application's console relay on its one thread).
#ifndef TAVIK_CONSOLEWRITER_H
#define TAVIK_CONSOLEWRITER_H

class ConsoleWriter {
public:
    // `maxLine` bounds the line kept back (longer lines are cut there);
    // `tag` starts the note, `name` names the output in it.
    ConsoleWriter(int fd, int maxLine, const char* tag, const char* name);
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Writes one line (its '\n' included) after what is held back, or
    // drops and counts it. False when any of it is still held back or
    // counted (the owner should call flushBacklog again later).
    bool writeLine(const char* line, int len);
    // Retries the held-back end of a line, then the note; true when
    // nothing is held back or counted any more.
    bool flushBacklog();
    bool hasBacklog() const { return m_pendingLen > 0 || m_dropped > 0; }

private:
    enum Way { WAY_NONE, WAY_FILE, WAY_SOCKET, WAY_OWN_OPEN, WAY_POLL };

    // Finds what the descriptor names now; a new output gets its way
    // (and, for a pipe or terminal, the second open).
    void followOutput();
    // Writes what the output takes now; returns the bytes written.
    int writeNow(const char* data, int len);
    bool flushPending();
    void holdBack(const char* data, int len);

    int m_fd;
    Way m_way;
    int m_ownFd;                         // the second open; -1 without one
    unsigned long m_dev, m_ino, m_rdev;  // the output the way belongs to
    const char* m_tag;
    const char* m_name;
    char* m_pending;  // the unwritten end of the last line
    int m_pendingLen;
    int m_capacity;
    unsigned long long m_dropped;  // lines dropped since the last line out
};

#endif
