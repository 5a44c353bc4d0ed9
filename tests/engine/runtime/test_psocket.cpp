// The socket base on a running loop, against plain BSD sockets of the test
// on loopback: UDP both ways, TCP connect / partial write / refused connect
// / end of stream / urgent data, the loop's socket limits, and sockets closed
// by another socket's callback in the same turn.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "needs.h"
#include "logger.h"
#include "looperhelpers.h"
#include "psocket.h"

namespace {

const unsigned kLoopback = htonl(INADDR_LOOPBACK);

// ---- Plain peers ---------------------------------------------------------------

int rawSocket(int type, unsigned short* port) {
    int fd = socket(AF_INET, type, 0);
    EXPECT_GE(fd, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    EXPECT_EQ(bind(fd, (struct sockaddr*)&a, sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, (struct sockaddr*)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void rawSendTo(int fd, const std::string& text, unsigned short port) {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(port);
    ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, (struct sockaddr*)&a, sizeof(a)), (ssize_t)text.size());
}

// A loopback port with nothing listening on it.
unsigned short closedTcpPort() {
    unsigned short port = 0;
    int fd = rawSocket(SOCK_STREAM, &port);
    close(fd);
    return port;
}

// ---- Sockets under test ------------------------------------------------------------

class UdpSocket : public PSocket {
public:
    explicit UdpSocket(EventLooper* l) : PSocket(l) {}
    bool open() { return createAny(SOCK_DGRAM, 0, false) && setNonBlocking() && addEvent(EVENT_READ); }
    bool onSockRead() override {
        reads++;
        if (onRead) return onRead();
        char buf[2048];
        unsigned ip = 0;
        unsigned short port = 0;
        int n;
        while ((n = readFrom(buf, sizeof(buf), ip, port)) > 0) {
            std::lock_guard<std::mutex> g(mu);
            got.push_back(std::string(buf, n));
            fromIp = ip;
            fromPort = port;
        }
        return true;
    }
    size_t gotCount() {
        std::lock_guard<std::mutex> g(mu);
        return got.size();
    }
    std::function<bool()> onRead;
    std::atomic<int> reads{0};
    std::mutex mu;
    std::vector<std::string> got;
    unsigned fromIp = 0;
    unsigned short fromPort = 0;
};

class TcpClient : public PSocket {
public:
    explicit TcpClient(EventLooper* l) : PSocket(l) {}
    bool start(unsigned short port, bool wantRead = true) {
        if (!createAny(SOCK_STREAM, 0, false) || !setNonBlocking()) return false;
        setSendBufSize(4096);
        connectResult = connect(kLoopback, port);
        return connectResult && addEvent(EVENT_WRITE | (wantRead ? EVENT_READ : 0));
    }
    bool onSockWrite() override {
        if (!decided) {
            // The outcome first: the test thread reads it as soon as
            // `decided` shows.
            connectError = getSockError();
            decided = true;
            if (connectError != 0) {
                close();
                return false;
            }
        }
        while (sent < (int)out.size()) {
            int n = write(out.data() + sent, (int)out.size() - sent);
            if (n < 0) {
                writeFailed = true;
                close();
                return false;
            }
            if (n < (int)out.size() - sent) partial = true;
            if (n == 0) return true;  // full: wait for the next writability
            sent += n;
        }
        delEvent(EVENT_WRITE);
        return true;
    }
    bool onSockRead() override {
        char buf[256];
        bool closed = false;
        int n = read(buf, sizeof(buf), &closed);
        if (n > 0) readBytes += n;
        if (closed) {
            peerClosed = true;
            close();
            return false;
        }
        return true;
    }
    void onSockError() override { errors++; }

    std::string out;
    bool connectResult = false;
    std::atomic<bool> decided{false};
    std::atomic<int> connectError{-2};
    std::atomic<int> sent{0};
    std::atomic<bool> partial{false};
    std::atomic<bool> writeFailed{false};
    std::atomic<int> readBytes{0};
    std::atomic<bool> peerClosed{false};
    std::atomic<int> errors{0};
};

class PSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(looper.startLooper()); }
    void TearDown() override { looper.stopLooper(); }
    // Sockets are made, used and destroyed on the loop thread.
    template <class S>
    S* make() {
        S* s = nullptr;
        EXPECT_TRUE(looper.run([&] { s = new S(&looper); }));
        return s;
    }
    template <class S>
    void destroy(S* s) {
        EXPECT_TRUE(looper.run([&] { delete s; }));
    }
    TestLooper looper;
};

// ---- UDP -----------------------------------------------------------------------

TEST_F(PSocketTest, UdpDatagramsBothWaysWithSenderAddress) {
    UdpSocket* s = make<UdpSocket>();
    unsigned short local = 0;
    ASSERT_TRUE(looper.run([&] {
        ASSERT_TRUE(s->open());
        local = s->getLocalPort();
        unsigned ip = 1;
        unsigned short port = 1;
        char buf[16];
        EXPECT_EQ(s->readFrom(buf, sizeof(buf), ip, port), 0);  // nothing waiting
    }));
    ASSERT_NE(local, 0);
    unsigned short peerPort = 0;
    int peer = rawSocket(SOCK_DGRAM, &peerPort);
    rawSendTo(peer, "hello loop", local);
    ASSERT_TRUE(eventually([&] { return s->gotCount() == 1; }));
    EXPECT_EQ(s->got[0], "hello loop");
    EXPECT_EQ(s->fromIp, kLoopback);
    EXPECT_EQ(s->fromPort, peerPort);

    int written = 0;
    ASSERT_TRUE(looper.run([&] { written = s->write2("reply", 5, kLoopback, peerPort); }));
    EXPECT_EQ(written, 5);
    char buf[16];
    struct timeval tv = {20, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ASSERT_EQ(recv(peer, buf, sizeof(buf), 0), 5);
    EXPECT_EQ(std::string(buf, 5), "reply");
    close(peer);
    destroy(s);
}

// Batched sends: more datagrams than one system call takes, to two
// receivers, with one the kernel refuses (port 0) in the middle: it is
// skipped and every other datagram arrives, in order.
TEST_F(PSocketTest, UdpBatchOfDatagramsSkipsTheOneRefused) {
    UdpSocket* s = make<UdpSocket>();
    ASSERT_TRUE(looper.run([&] { ASSERT_TRUE(s->open()); }));
    unsigned short portA = 0, portB = 0;
    int a = rawSocket(SOCK_DGRAM, &portA);
    int b = rawSocket(SOCK_DGRAM, &portB);
    const int kCount = 45;
    std::vector<std::string> texts;
    std::vector<const char*> bufs;
    std::vector<int> lens;
    std::vector<unsigned> ips(kCount, kLoopback);
    std::vector<unsigned short> ports;
    for (int i = 0; i < kCount; ++i) texts.push_back("datagram " + std::to_string(i));
    for (int i = 0; i < kCount; ++i) {
        bufs.push_back(texts[(size_t)i].data());
        lens.push_back((int)texts[(size_t)i].size());
        ports.push_back(i == 20 ? 0 : i % 2 == 0 ? portA : portB);
    }
    int sent = 0;
    ASSERT_TRUE(looper.run([&] { sent = s->writeToMany(bufs.data(), lens.data(), kCount, ips.data(), ports.data()); }));
    EXPECT_EQ(kCount - 1, sent);
    struct timeval tv = {20, 0};
    setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    for (int i = 0; i < kCount; ++i) {
        if (i == 20) continue;
        char buf[64];
        ssize_t n = recv(i % 2 == 0 ? a : b, buf, sizeof(buf), 0);
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(texts[(size_t)i], std::string(buf, (size_t)n));
    }
    close(a);
    close(b);
    destroy(s);
}

TEST_F(PSocketTest, BindToPortInUseFailsAndLogsPort) {
    unsigned short port = 0;
    int holder = rawSocket(SOCK_DGRAM, &port);
    initLogger(nullptr, false);
    UdpSocket* s = make<UdpSocket>();
    ::testing::internal::CaptureStdout();
    bool ok = true;
    ASSERT_TRUE(looper.run([&] { ok = s->create(SOCK_DGRAM, "127.0.0.1", port, false, 0); }));
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(s->getFd(), -1);
    EXPECT_NE(out.find("bind port err, port: " + std::to_string(port)), std::string::npos) << out;
    destroy(s);
    uninitLogger();
    close(holder);
}

TEST(PSocketBasics, NameIsCutTo22Characters) {
    EventLooper l;
    PSocket s(&l);
    EXPECT_STREQ(s.getName(), "");
    s.setName("udp:client");
    EXPECT_STREQ(s.getName(), "udp:client");
    s.setName("tcp:a-very-long-socket-name-indeed");
    EXPECT_STREQ(s.getName(), "tcp:a-very-long-socket");
    EXPECT_EQ(s.getLocalPort(), 0);
    EXPECT_EQ(s.getSendBufSize(), 0);
}

TEST(PSocketBasics, EventBitsRegisterAndUnregister) {
    EventLooper l;  // not started: registration before the loop runs is allowed
    PSocket s(&l);
    EXPECT_FALSE(s.addEvent(PSocket::EVENT_READ));  // no descriptor yet
    ASSERT_TRUE(s.createAny(SOCK_DGRAM, 0, false));
    EXPECT_FALSE(s.addEvent(8));
    EXPECT_EQ(l.registeredCount(), 0);
    EXPECT_TRUE(s.addEvent(PSocket::EVENT_READ));
    EXPECT_TRUE(s.addEvent(PSocket::EVENT_READ));
    EXPECT_EQ(l.registeredCount(), 1);
    s.delEvent(PSocket::EVENT_WRITE);  // not set: nothing changes
    EXPECT_EQ(s.getEvents(), PSocket::EVENT_READ);
    EXPECT_TRUE(s.addEvent(PSocket::EVENT_WRITE | PSocket::EVENT_ERROR));
    EXPECT_EQ(l.registeredCount(), 1);
    s.delEvent(PSocket::EVENT_READ | PSocket::EVENT_WRITE | PSocket::EVENT_ERROR);
    EXPECT_EQ(l.registeredCount(), 0);
    EXPECT_FALSE(s.needEvent(7));
    s.close();
    s.close();
    EXPECT_EQ(s.getFd(), -1);
}

TEST(PSocketBasics, CloseWithoutDescriptorCancelsScheduleAndBits) {
    EventLooper l;
    PSocket s(&l);
    s.schedule(1000);
    EXPECT_NE(s.getDue(), 0);
    s.close();
    EXPECT_EQ(s.getDue(), 0);
    EXPECT_EQ(s.getEvents(), 0);
}

// ---- TCP ----------------------------------------------------------------------

TEST_F(PSocketTest, TcpConnectAndPartialWritesReachPeer) {
    unsigned short port = 0;
    int listener = rawSocket(SOCK_STREAM, &port);
    ASSERT_EQ(listen(listener, 4), 0);
    TcpClient* c = make<TcpClient>();
    const int kBytes = 4 << 20;
    c->out.resize(kBytes);
    for (int i = 0; i < kBytes; ++i) c->out[i] = (char)(i * 7 + i / 251);
    ASSERT_TRUE(looper.run([&] { ASSERT_TRUE(c->start(port)); }));
    EXPECT_TRUE(c->connectResult);
    int conn = accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    // The peer reads nothing until the client's buffers are full.
    ASSERT_TRUE(eventually([&] { return c->partial.load(); }));
    EXPECT_EQ(c->connectError, 0);
    std::string in;
    char buf[65536];
    while ((int)in.size() < kBytes) {
        ssize_t n = recv(conn, buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        in.append(buf, n);
    }
    EXPECT_TRUE(in == c->out);
    EXPECT_FALSE(c->writeFailed);

    // The peer ends the stream: the client reads the end and closes.
    close(conn);
    ASSERT_TRUE(eventually([&] { return c->peerClosed.load(); }));
    destroy(c);
    close(listener);
}

// A refused non-blocking connect shows up as writable; only the socket's
// error tells. With read events on too, the loop reads first and that read
// takes the pending error: the socket must still not count as connected.
TEST_F(PSocketTest, RefusedConnectIsReportedBySockError) {
    for (bool wantRead : {false, true}) {
        SCOPED_TRACE(wantRead ? "read and write events" : "write events only");
        TcpClient* c = make<TcpClient>();
        unsigned short port = closedTcpPort();
        bool started = false;
        ASSERT_TRUE(looper.run([&] { started = c->start(port, wantRead); }));
        ASSERT_TRUE(started) << "a non-blocking connect is under way";
        ASSERT_TRUE(eventually([&] { return c->decided.load(); }));
        if (wantRead) {
            EXPECT_TRUE(c->connectError == ECONNREFUSED || c->connectError == ENOTCONN) << c->connectError;
        } else {
            EXPECT_EQ(c->connectError, ECONNREFUSED);
        }
        EXPECT_EQ(c->sent, 0);
        destroy(c);
    }
}

TEST_F(PSocketTest, UrgentDataRaisesErrorSlot) {
    unsigned short port = 0;
    int listener = rawSocket(SOCK_STREAM, &port);
    ASSERT_EQ(listen(listener, 4), 0);
    TcpClient* c = make<TcpClient>();
    ASSERT_TRUE(looper.run([&] {
        ASSERT_TRUE(c->start(port));
        c->addEvent(PSocket::EVENT_ERROR);
    }));
    int conn = accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(eventually([&] { return c->decided.load(); }));
    ASSERT_EQ(send(conn, "!", 1, MSG_OOB), 1);
    ASSERT_TRUE(eventually([&] { return c->errors > 0; }));
    destroy(c);
    close(conn);
    close(listener);
}

// ---- Limits of the loop ----------------------------------------------------------

TEST_F(PSocketTest, RegisteringBeyondTwoHundredSocketsIsRefused) {
    std::vector<UdpSocket*> sockets;
    UdpSocket* extra = nullptr;
    int registered = 0;
    bool extraAdded = true;
    ASSERT_TRUE(looper.run([&] {
        // The wake-up socket holds one place.
        while (looper.registeredCount() < EventLooper::kMaxSockets) {
            UdpSocket* s = new UdpSocket(&looper);
            ASSERT_TRUE(s->open());
            sockets.push_back(s);
        }
        registered = looper.registeredCount();
        extra = new UdpSocket(&looper);
        ASSERT_TRUE(extra->createAny(SOCK_DGRAM, 0, false));
        extraAdded = extra->addEvent(PSocket::EVENT_READ);
        // The caller closes what was refused.
        extra->close();
    }));
    EXPECT_EQ(registered, 200);
    EXPECT_FALSE(extraAdded);
    // The loop still serves the registered sockets and posted events.
    unsigned short peerPort = 0;
    int peer = rawSocket(SOCK_DGRAM, &peerPort);
    unsigned short last = 0;
    ASSERT_TRUE(looper.run([&] { last = sockets.back()->getLocalPort(); }));
    rawSendTo(peer, "still here", last);
    ASSERT_TRUE(eventually([&] { return sockets.back()->gotCount() == 1; }));
    // A place freed is a place to take.
    bool again = false;
    ASSERT_TRUE(looper.run([&] {
        delete sockets.front();
        sockets.erase(sockets.begin());
        again = extra->open();
    }));
    EXPECT_TRUE(again);
    ASSERT_TRUE(looper.run([&] {
        for (UdpSocket* s : sockets) delete s;
        delete extra;
    }));
    close(peer);
}

TEST_F(PSocketTest, DescriptorBeyondSelectSetIsRefused) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const int kHighFd = FD_SETSIZE + 10;
    if (rl.rlim_cur <= (rlim_t)kHighFd) {
        rlim_t want = kHighFd + 1;
        TAVIK_NEED(rl.rlim_max >= want, "a descriptor limit of " << want);
        rl.rlim_cur = want;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, kHighFd), kHighFd);
    close(fd);
    UdpSocket* s = make<UdpSocket>();
    bool added = true;
    int count = 0;
    ASSERT_TRUE(looper.run([&] {
        s->attach(kHighFd, 0, 0);
        added = s->addEvent(PSocket::EVENT_READ);
        count = looper.registeredCount();
        s->close();
    }));
    EXPECT_FALSE(added);
    EXPECT_EQ(count, 1);  // the wake-up socket alone
    EXPECT_EQ(fcntl(kHighFd, F_GETFD), -1);  // closed by the caller
    // The loop goes on.
    ASSERT_TRUE(looper.postEvent(60, 0, 0, nullptr));
    EXPECT_TRUE(eventually([&] { return looper.eventCount() == 1; }));
    destroy(s);
}

// ---- Sockets within one turn ----------------------------------------------------

TEST_F(PSocketTest, SocketDeletedByAnotherCallbackInSameTurnIsSkipped) {
    UdpSocket* a = make<UdpSocket>();
    UdpSocket* b = make<UdpSocket>();
    unsigned short pa = 0, pb = 0;
    ASSERT_TRUE(looper.run([&] {
        ASSERT_TRUE(a->open());
        ASSERT_TRUE(b->open());
        pa = a->getLocalPort();
        pb = b->getLocalPort();
    }));
    std::atomic<int> bReads{0};
    b->onRead = [&] {
        bReads++;
        return true;
    };
    a->onRead = [&] {
        delete b;  // b's entry of this turn is cleared: the loop must skip it
        b = nullptr;
        char buf[64];
        unsigned ip;
        unsigned short port;
        while (a->readFrom(buf, sizeof(buf), ip, port) > 0) {
        }
        return true;
    };
    unsigned short peerPort = 0;
    int peer = rawSocket(SOCK_DGRAM, &peerPort);
    // Both datagrams are queued from the loop thread, so the next select()
    // finds both sockets readable in the same turn; a comes first.
    ASSERT_TRUE(looper.run([&] {
        rawSendTo(peer, "a", pa);
        rawSendTo(peer, "b", pb);
    }));
    ASSERT_TRUE(eventually([&] { return a->reads.load() == 1; }));
    ASSERT_TRUE(looper.run([&] {}));  // the turn is over
    EXPECT_EQ(bReads, 0);
    destroy(a);
    close(peer);
}

// The quit event ends the loop in its own turn: a socket after the wake-up
// socket that is ready in that turn is not called.
TEST(EventLooperQuit, EndsLoopBeforeLaterSocketsOfTheTurn) {
    TestLooper l;
    UdpSocket* s = nullptr;
    unsigned short port = 0;
    l.initFn = [&] {
        s = new UdpSocket(&l);
        ASSERT_TRUE(s->open());
        port = s->getLocalPort();
        s->onRead = [&] {
            // Leaves the datagram unread, so the socket stays readable, and
            // asks the loop to end.
            l.postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
            return true;
        };
    };
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(eventually([&] { return port != 0; }));
    unsigned short peerPort = 0;
    int peer = rawSocket(SOCK_DGRAM, &peerPort);
    rawSendTo(peer, "x", port);
    ASSERT_TRUE(eventually([&] { return !l.isRunning(); }));
    EXPECT_EQ(s->reads, 1);
    EXPECT_EQ(l.uninits, 1);
    delete s;  // the loop has ended: any thread may now
    close(peer);
}

}  // namespace
