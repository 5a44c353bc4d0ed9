// PSocket: every engine socket derives from it. Wraps one non-blocking IPv4
// UDP or TCP descriptor registered with an EventLooper: the events it waits
// for (EVENT_* below), a one-shot schedule, the peer's address and a log name
// such as "udp:client".
//
// The self-event flag (on by default) picks who handles readiness: the
// socket's own on... slots, or, when off, the looper's slots, which get the
// socket passed in.
//
// Set it up on any thread before the loop runs; from then on only the
// looper's thread touches it. Closing or deleting any socket, this one
// included, is allowed from inside any slot: the loop checks before each
// call.
#ifndef TAVIK_PSOCKET_H
#define TAVIK_PSOCKET_H

#include <netinet/in.h>
#include <stdint.h>

#include "linklist.h"

class EventLooper;
class PSocket;
struct LoopEntry;

// What the looper keeps inside each socket, so that registering and
// scheduling never allocate: the socket's places in the looper's
// registration and schedule lists, the due time of its one-shot schedule,
// and its entry in the loop turn under way (cleared when the socket closes
// mid-turn, so the loop skips it). Held by value by PSocket; written only by
// EventLooper and PSocket on the loop thread.
struct LoopLinks {
    explicit LoopLinks(PSocket* socket) : regLink(socket), scheduleLink(socket), due(0), turnEntry(nullptr) {}

    LinkNode<PSocket> regLink;       // in the looper's registered list
    LinkNode<PSocket> scheduleLink;  // in the looper's schedule list
    int64_t due;                     // jiffies of the pending schedule; 0: none
    LoopEntry* turnEntry;            // set by the loop for the turn under way
};

class PSocket {
public:
    enum {
        EVENT_READ = 1,
        EVENT_WRITE = 2,
        EVENT_ERROR = 4,
    };
    // Name buffer: at most 22 characters and the terminating NUL.
    static const int kNameSize = 23;

    explicit PSocket(EventLooper* looper);
    virtual ~PSocket();

    // Readiness slots (loop thread). Returning false from onSockRead skips
    // this turn's write and error handling; from onSockWrite, the error
    // handling. A slot that closed or deleted the socket returns false.
    virtual bool onSockRead();
    virtual bool onSockWrite();
    virtual void onSockSchedule();
    virtual void onSockError();
    virtual const char* getName();

    // Makes and binds an IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM);
    // a null `ip` (dotted text) or port 0 means any. Closes a descriptor held
    // before. On failure logs "bind port err, port: %d" and leaves the
    // descriptor at -1. The result still blocks and waits for no events:
    // setNonBlocking() and addEvent() come next.
    bool create(int type, const char* ip, unsigned short port, bool reuseAddr, int protocol);
    bool createAny(int type, unsigned short port, bool reuseAddr);
    // ip in network order, port in host order. False only when the connect
    // fails at once. A non-blocking connect reports later by turning
    // writable; getSockError() then says whether it worked (a refused
    // connect turns writable too).
    bool connect(unsigned ip, unsigned short port);
    // Whether the socket failed: its pending error (SO_ERROR, which reading
    // clears) as an errno value (ECONNREFUSED...); for a stream socket with
    // no pending error that is not connected (a read already took the
    // error of its refused connect), ENOTCONN; 0 when none; -1 when it
    // cannot be read or there is no descriptor.
    int getSockError();
    // Takes over a descriptor from accept() and the peer behind it (ip in
    // network order, port in host order); closes a descriptor held before.
    void attach(int fd, unsigned ip, unsigned short port);
    // The accepted descriptor, negative when none.
    int accept(struct sockaddr_in* addr);
    bool listen(int backlog);
    bool setNonBlocking();
    // Clears the event bits, cancels the schedule, unregisters and closes
    // the descriptor. Safe to call again and from the socket's own slots.
    void close();

    // Adds event bits. Ignored (false) when bits is above 7. False too when
    // the looper refuses to register the socket: no descriptor, a descriptor
    // of FD_SETSIZE (1024) or more, or the looper's table of 200 sockets is
    // full; the looper logs it and the caller should close the socket.
    bool addEvent(unsigned bits);
    void delEvent(int bits);
    bool needEvent(int bits) const { return (m_events & bits) != 0; }
    int getEvents() const { return m_events; }

    // One-shot schedule ms from now; ignored while one is pending.
    void schedule(unsigned ms);
    void cancelSchedule();
    // Jiffies of the pending schedule; 0 when none is pending.
    int64_t getDue() const { return m_loop.due; }
    int64_t getJiffies();

    void setSelfEvt(bool on) { m_selfEvt = on; }
    int getFd() const { return m_fd; }

    // The local port (host order); 0 without a descriptor or on failure.
    unsigned short getLocalPort();
    void setSendBufSize(int bytes);
    void setRecvBufSize(int bytes);
    int getSendBufSize();
    int getRecvBufSize();
    bool setMulticastLoop(bool on);
    bool setMulticastIf(unsigned ip);
    // Copies at most 22 characters.
    void setName(const char* name);

    // Stream read: bytes read; 0 means nothing yet (*closed false) or end of
    // stream (*closed true); below 0 an error.
    int read(void* buf, int size, bool* closed);
    // Stream write: bytes taken, possibly fewer than len; 0 while the
    // kernel's buffer is full; below 0 an error.
    int write(const void* data, int len);
    // One datagram with its sender (network order ip, host order port);
    // 0 when none is waiting. ip and port are valid only above 0.
    int readFrom(void* buf, int size, unsigned& ip, unsigned short& port);
    // Up to `count` datagrams (at most 32) in one system call: datagram i
    // into bufs[i] (size bytes each) with its length (above size when it
    // did not fit) and sender; the number read, 0 when none is waiting,
    // negative on an error.
    int readFromMany(char* const* bufs, int size, int count, int* lens, unsigned* ips, unsigned short* ports);
    // One datagram to ip (network order) and port (host order).
    int write2(const void* data, int len, unsigned ip, unsigned short port);
    // `count` datagrams, up to 32 per system call: lens[i] bytes of bufs[i]
    // to ips[i] (network order) and ports[i] (host order). A datagram the
    // kernel refuses is skipped and the others still go, as separate sends
    // would; a full send buffer drops the rest. The number sent.
    int writeToMany(const char* const* bufs, const int* lens, int count, const unsigned* ips,
                    const unsigned short* ports);

    PSocket(const PSocket&) = delete;
    PSocket& operator=(const PSocket&) = delete;

protected:
    // Closes the descriptor (unregistering it) without touching the
    // schedule; used before a new descriptor replaces it.
    void releaseFd();

    EventLooper* m_looper;

private:
    friend class EventLooper;
    friend class SocketTable;

    LoopLinks m_loop;
    int m_fd;
    int m_events;
    unsigned m_peerIp;                 // network order
    unsigned short m_peerPort;         // host order
    bool m_selfEvt;
    char m_name[kNameSize];
};

#endif
