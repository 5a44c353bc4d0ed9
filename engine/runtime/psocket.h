// PSocket: the base of every engine socket. A non-blocking IPv4 socket (UDP
// or TCP) bound to one EventLooper, with an event mask (1 readable,
// 2 writable, 4 exceptional condition), a one-shot schedule, the peer
// address, a short name for logs ("udp:client") and four readiness slots.
//
// With the self-event flag on (the default) the loop calls this socket's
// own on... slots; with it off, the looper's slots of the same names with
// the socket as argument.
//
// Threads: construction and setup may happen before the loop starts; after
// that, everything runs on the looper's thread. A socket may be closed or
// deleted from any callback of the same turn, its own included.
#ifndef TAVIK_PSOCKET_H
#define TAVIK_PSOCKET_H

#include <netinet/in.h>
#include <stdint.h>

#include "linklist.h"

class EventLooper;
struct LoopEntry;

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

    // Opens an IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to `ip`
    // (dotted text; null: any address) and `port` (0: any). False when the
    // socket cannot be made or bound ("bind port err, port: %d" logged);
    // the descriptor is then -1. A descriptor held before is closed first.
    // The socket is left blocking and without event bits.
    bool create(int type, const char* ip, unsigned short port, bool reuseAddr, int protocol);
    bool createAny(int type, unsigned short port, bool reuseAddr);
    // ip in network order, port in host order. True when connected or when
    // a non-blocking connect is under way; the outcome of the latter is the
    // first writability, and then getSockError() tells whether it failed
    // (a refused connect also shows up as writable).
    bool connect(unsigned ip, unsigned short port);
    // Whether the socket failed: its pending error (SO_ERROR, which reading
    // clears) as an errno value (ECONNREFUSED...); for a stream socket with
    // no pending error that is not connected (a read already took the
    // error of its refused connect), ENOTCONN; 0 when none; -1 when it
    // cannot be read or there is no descriptor.
    int getSockError();
    // Adopts an accepted descriptor with its peer address (network order ip,
    // host order port). A descriptor held before is closed first.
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
    // Due time 0 (the loop calls it just before onSockSchedule).
    void resetJiffies() { m_due = 0; }
    int64_t getDue() const { return m_due; }
    int64_t getJiffies();

    void setSelfEvt(bool on) { m_selfEvt = on; }
    bool isSelfEvt() const { return m_selfEvt; }
    int getFd() const { return m_fd; }
    unsigned getPeerIp() const { return m_peerIp; }
    unsigned short getPeerPort() const { return m_peerPort; }
    EventLooper* getLooper() const { return m_looper; }
    // The loop's entry for this socket in the turn under way (loop only).
    void setNowEvent(LoopEntry* entry) { m_nowEvent = entry; }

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

    // Stream I/O: the count; 0 when nothing is there (*closed false) or the
    // peer ended the stream (*closed true); negative on an error.
    int read(void* buf, int size, bool* closed);
    // The count written (a partial write is possible), 0 when the send
    // buffer is full, negative on an error.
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

    LinkNode<PSocket> m_scheduleLink;  // in the looper's schedule list
    LinkNode<PSocket> m_regLink;       // in the looper's registered list
    int64_t m_due;                     // jiffies of the pending schedule; 0: none
    int m_fd;
    int m_events;
    unsigned m_peerIp;                 // network order
    unsigned short m_peerPort;         // host order
    bool m_selfEvt;
    char m_name[kNameSize];
    LoopEntry* m_nowEvent;
};

#endif
