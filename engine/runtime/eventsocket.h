// EventSocket: the looper's wake-up socket, the read end of a pipe that
// carries posted 24-byte events into the loop. Its readiness slot reads one
// record and hands it to the looper's dispatch.
//
// Threads: open, onSockRead and close run on the loop thread or, for open
// and close, under the loop lock while the loop is not running. writeEvent
// is called by EventLooper::postEvent with the loop lock held; the write
// end is closed only under that lock, so a post never writes into a
// descriptor number that has been closed and reused.
#ifndef TAVIK_EVENTSOCKET_H
#define TAVIK_EVENTSOCKET_H

#include "psocket.h"

class EventSocket : public PSocket {
public:
    explicit EventSocket(EventLooper* looper);
    ~EventSocket() override;

    // Creates the pipe: the read end becomes the socket's descriptor (left
    // blocking: a readable pipe always holds whole records); the write end
    // is non-blocking so that a full pipe never blocks a poster. Self-event
    // flag on. False when the pipe cannot be made.
    bool open();
    // Loop lock held. Writes the record in a single write(): len on
    // success, 0 when the pipe is full (nothing went in), -1 on an error or
    // once the write end is closed.
    int writeEvent(const void* data, int len);
    bool canWrite() const { return m_pipe[1] >= 0; }
    // Clears the bits, unregisters and closes the read end; closes the
    // write end under the loop lock.
    void close();

    bool onSockRead() override;
    void onSockSchedule() override;
    void onSockError() override;

private:
    int m_pipe[2];  // read end, write end; -1 when closed
};

#endif
