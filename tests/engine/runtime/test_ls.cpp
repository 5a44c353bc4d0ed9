// The OS layer: threads, locks, clock, socket conventions, address and text
// helpers, name servers, files and the default-route address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "needs.h"
#include "condition.h"
#include "enginesettings.h"
#include "locker.h"
#include "ls.h"

namespace {

// ---- Threads, locks, conditions ----

struct ThreadProbe {
    // Guards `ran` and `detachState`. The new thread writes them and the test reads them only
    // while holding it, and `cond` is waited on with this same lock.
    Locker lock;
    Condition cond;
    bool ran = false;
    int detachState = -1;
};

// Queries its own attributes before taking the lock, so only the results are published under it.
// If the query fails, `state` stays -1, which matches no detach state, and the test's comparison
// fails.
void* probeThread(void* arg) {
    ThreadProbe* p = static_cast<ThreadProbe*>(arg);
    pthread_attr_t attr;
    int state = -1;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &state);
        pthread_attr_destroy(&attr);
    }
    p->lock.lock();
    p->detachState = state;
    p->ran = true;
    // Signalled with the lock held, so the waiter cannot go on until the unlock below. `probe`
    // lives on the waiter's stack and that unlock still touches it, hence the delay at the end of
    // the test.
    p->cond.signal();
    p->lock.unlock();
    return nullptr;
}

TEST(LsThread, RunsDetachedThreadThatWakesWaiter) {
    ThreadProbe probe;
    // Taken before the thread exists, so the thread cannot publish or signal until the wait below
    // gives the lock up. No wakeup can be lost between the check of `ran` and the wait.
    probe.lock.lock();
    ls_thread_t id;
    ASSERT_TRUE(ls_thread_create(probeThread, &probe, &id));
    // `ran` is the real condition; a wakeup without it just waits again. A hundred waits of up to
    // 100 ms bound the loop to about ten seconds if the thread never runs.
    for (int i = 0; i < 100 && !probe.ran; i++) probe.cond.wait(probe.lock, 100);
    // Copied under the lock so that it is released before the assertions, because a failing ASSERT
    // leaves the function at once.
    bool ran = probe.ran;
    int state = probe.detachState;
    probe.lock.unlock();
    ASSERT_TRUE(ran);
    EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);
    // The thread may still be leaving probeThread's unlock; give it time
    // before the probe goes out of scope.
    probe.lock.lock();
    probe.lock.unlock();
    usleep(20000);
}

struct TryLockArg {
    Locker* locker;
    // The raw pthread_mutex_trylock result: 0 if the lock was free, EBUSY if another thread held
    // it.
    int result;
};

// Goes to the pthread mutex directly so that a held lock gives a code instead of blocking. It
// unlocks only what it acquired, leaving the lock as it found it.
void* tryLockThread(void* arg) {
    TryLockArg* a = static_cast<TryLockArg*>(arg);
    a->result = pthread_mutex_trylock(a->locker->mutex());
    if (a->result == 0) pthread_mutex_unlock(a->locker->mutex());
    return nullptr;
}

// The probe must run in another thread, because a recursive mutex lets its owner in again and
// would hide that it is held. The join keeps `arg` alive for as long as the thread uses it and
// makes the result readable; -1 remains if the thread never ran.
int tryLockFromOtherThread(Locker& locker) {
    TryLockArg arg = {&locker, -1};
    pthread_t t;
    pthread_create(&t, nullptr, tryLockThread, &arg);
    pthread_join(t, nullptr);
    return arg.result;
}

// Traces the hold count: two locks make 2, the first unlock leaves 1 and others get EBUSY, the
// second leaves 0 and another thread can enter.
TEST(LsLocker, IsRecursiveAndNeedsEachUnlock) {
    Locker locker;
    locker.lock();
    locker.lock();  // the same thread again: no deadlock
    locker.unlock();
    EXPECT_EQ(tryLockFromOtherThread(locker), EBUSY);  // still held once
    locker.unlock();
    EXPECT_EQ(tryLockFromOtherThread(locker), 0);
}

// Nobody signals, so only the 20 ms limit can end the wait. The unlock afterwards relies on the
// wait returning with the lock held again, even on timeout.
TEST(LsCondition, WaitTimesOutWithoutSignal) {
    Locker locker;
    Condition cond;
    locker.lock();
    int rc = cond.wait(locker, 20);
    locker.unlock();
    EXPECT_EQ(rc, ETIMEDOUT);
}

// The current time is passed in, so the carry can be checked with fixed numbers. For 1000 s 700000
// us plus 1500 ms, the microseconds add up to 1200000 after the whole second is taken out, giving
// 1002 s and 200000000 ns. A sum of exactly 1000000 us must carry too, since a timespec's
// nanoseconds have to stay below one billion.
TEST(LsCondition, DeadlineCarriesIntoSeconds) {
    struct Case {
        const char* name;
        long sec, usec;
        int ms;
        long wantSec, wantNsec;
    } cases[] = {
        {"carry past a whole second", 1000, 700000, 1500, 1002, 200000000},
        {"no carry below a second", 1000, 1, 999, 1000, 999001000},
        {"carry at exactly one million", 1000, 999000, 1, 1001, 0},
        {"carry from the last microsecond", 1000, 999999, 1, 1001, 999000},
        {"zero wait", 1000, 123456, 0, 1000, 123456000},
        {"whole seconds only", 1000, 500000, 3000, 1003, 500000000},
        {"negative wait counts as zero", 1000, 500000, -20, 1000, 500000000},
    };
    for (const Case& c : cases) {
        struct timeval now;
        now.tv_sec = c.sec;
        now.tv_usec = c.usec;
        struct timespec ts = ls_cond_deadline(now, c.ms);
        EXPECT_EQ(ts.tv_sec, c.wantSec) << c.name;
        EXPECT_EQ(ts.tv_nsec, c.wantNsec) << c.name;
    }
}

// ---- Clock ----

TEST(LsJiffies, FirstCallReturnsZero) {
    // A fresh process, so that no earlier test has made the first call.
    EXPECT_EXIT(exit(ls_jiffies() == 0 && ls_jiffies() < 1000 ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Neighbouring calls often fall in the same millisecond, so equal values are allowed and only a
// step back fails. The sleep has a lower bound alone, because a busy machine may wake the thread
// much later than asked.
TEST(LsJiffies, NeverDecreasesAndCountsMilliseconds) {
    uint64_t last = ls_jiffies();
    uint64_t start = last;
    for (int i = 0; i < 100000; i++) {
        uint64_t now = ls_jiffies();
        ASSERT_GE(now, last);
        last = now;
    }
    usleep(50000);
    EXPECT_GE(ls_jiffies() - start, 50u);
}

// ---- Sockets ----

struct TcpPair {
    // -1 marks a descriptor that is not open, and the destructor closes the rest. A test that
    // closes one early must set it back to -1, or the number would be closed twice, perhaps after
    // the system has given it to another file.
    int listener = -1;
    int client = -1;
    int server = -1;
    ~TcpPair() {
        for (int fd : {listener, client, server})
            if (fd >= 0) close(fd);
    }
};

// `port` is stored as given, so it must already be in network byte order. Port 0 is the same in
// both orders and lets the kernel choose a free port at bind.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = port;
    return a;
}

// A loopback listener on an ephemeral port; its address in *addr.
int listenLoopback(sockaddr_in* addr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    *addr = loopback(0);
    socklen_t len = sizeof(*addr);
    // The order matters: bind picks the port, and getsockname then replaces the 0 in *addr with it
    // so that callers can connect. The backlog lets a client's connection complete before anyone
    // calls accept.
    if (bind(fd, (sockaddr*)addr, sizeof(*addr)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (sockaddr*)addr, &len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connected pair, both ends non-blocking, made through ls_sock_connect.
void makePair(TcpPair* p) {
    // Returns void because the ASSERT macros need it; callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop when the setup fails. The listener stays blocking, so the
    // accept waits for a handshake that the non-blocking connect may have left under way.
    sockaddr_in addr;
    p->listener = listenLoopback(&addr);
    ASSERT_GE(p->listener, 0);
    p->client = ls_sock_create(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(p->client, 0);
    ASSERT_TRUE(ls_sock_setblocking(p->client, false));
    ASSERT_TRUE(ls_sock_connect(p->client, (sockaddr*)&addr, sizeof(addr)));
    p->server = ls_sock_accept(p->listener, nullptr, nullptr);
    ASSERT_GE(p->server, 0);
    ASSERT_TRUE(ls_sock_setblocking(p->server, false));
}

// Waits (generously) until fd is readable.
bool waitReadable(int fd) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {10, 0};
    // End of stream also counts as readable, which is how the tests wait for a peer's close. A
    // timeout gives 0 and an error -1, and both come back as false.
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

// A return of 0 stands for both "nothing yet" and "peer closed", and only `closed` tells them
// apart. Before each checked call the flag is set to the opposite of the expected value, so a call
// that forgot to write it would fail.
TEST(LsSock, RecvTellsWouldBlockFromPeerClosed) {
    TcpPair p;
    ASSERT_NO_FATAL_FAILURE(makePair(&p));
    char buf[16];
    bool closed = true;
    EXPECT_EQ(ls_sock_recv(p.server, buf, sizeof(buf), 0, &closed), 0);
    EXPECT_FALSE(closed);

    EXPECT_EQ(ls_sock_send(p.client, "hello", 5, 0), 5);
    ASSERT_TRUE(waitReadable(p.server));
    closed = true;
    EXPECT_EQ(ls_sock_recv(p.server, buf, sizeof(buf), 0, &closed), 5);
    EXPECT_FALSE(closed);
    EXPECT_EQ(std::string(buf, 5), "hello");

    close(p.client);
    // Tells the TcpPair destructor that this end is already closed.
    p.client = -1;
    ASSERT_TRUE(waitReadable(p.server));
    closed = false;
    EXPECT_EQ(ls_sock_recv(p.server, buf, sizeof(buf), 0, &closed), 0);
    EXPECT_TRUE(closed);
    EXPECT_EQ(ls_sock_recv(p.server, buf, sizeof(buf), 0, nullptr), 0);  // closed may be null
}

// `closed` starts as true, so this also checks that a failing call clears it rather than leaving
// the caller's value in place.
TEST(LsSock, RecvErrorIsNegativeAndNotClosed) {
    char buf[4];
    bool closed = true;
    EXPECT_LT(ls_sock_recv(-1, buf, sizeof(buf), 0, &closed), 0);
    EXPECT_FALSE(closed);
}

// Nobody reads from the server end, so sending fills the buffers on both sides until a send would
// block, which must give 0. Once the server end is closed, the same call must turn negative.
// SIGPIPE is ignored because its default action would end the test process on a write to a broken
// stream.
TEST(LsSock, SendGivesZeroWhenBufferFullAndFailsAfterPeerGone) {
    signal(SIGPIPE, SIG_IGN);  // as the engine start does
    TcpPair p;
    ASSERT_NO_FATAL_FAILURE(makePair(&p));
    static char chunk[65536];
    int sent = 0;
    int rc = 1;
    // Stops at the first 0 or negative result. The count is only a bound for a send that never
    // reports a full buffer.
    for (int i = 0; i < 10000 && rc > 0; i++) {
        rc = ls_sock_send(p.client, chunk, sizeof(chunk), 0);
        if (rc > 0) sent += rc;
    }
    EXPECT_EQ(rc, 0);  // would block: not an error
    EXPECT_GT(sent, 0);

    close(p.server);  // unread data: the peer resets the stream
    p.server = -1;
    rc = 0;
    // The reset may not have reached the client yet, and its full buffer may still give 0, so the
    // loop retries with 1 ms pauses until a send fails.
    for (int i = 0; i < 1000 && rc >= 0; i++) {
        rc = ls_sock_send(p.client, chunk, 1, 0);
        if (rc == 0) usleep(1000);
    }
    EXPECT_LT(rc, 0);
}

TEST(LsSock, ConnectUnderWayCountsAsSuccessRefusalDoesNot) {
    sockaddr_in addr;
    int listener = listenLoopback(&addr);
    ASSERT_GE(listener, 0);
    int fd = ls_sock_create(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(ls_sock_setblocking(fd, false));
    // Clears any code left by an earlier call, so that it cannot sway how the result of this
    // connect is judged.
    errno = 0;
    EXPECT_TRUE(ls_sock_connect(fd, (sockaddr*)&addr, sizeof(addr)));
    // Completion is reported through writability and SO_ERROR.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {10, 0};
    ASSERT_EQ(select(fd + 1, nullptr, &set, nullptr, &tv), 1);
    // Starts at -1 so that the 0 expected below has to come from the option itself. SO_ERROR is 0
    // once the handshake has succeeded and holds the error code if it failed.
    int err = -1;
    socklen_t len = sizeof(err);
    EXPECT_EQ(ls_sock_getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len), 0);
    EXPECT_EQ(err, 0);
    close(fd);

    // A bound port that does not listen refuses: a blocking connect fails.
    int bound = socket(AF_INET, SOCK_STREAM, 0);
    // Binding without listening reserves the port, so no other program can start to listen on it
    // while the refusal is tested. `bound` must therefore stay open until after the connect.
    sockaddr_in closedAddr = loopback(0);
    socklen_t clen = sizeof(closedAddr);
    ASSERT_EQ(bind(bound, (sockaddr*)&closedAddr, sizeof(closedAddr)), 0);
    ASSERT_EQ(getsockname(bound, (sockaddr*)&closedAddr, &clen), 0);
    fd = ls_sock_create(AF_INET, SOCK_STREAM, 0);
    // This socket is left blocking, so the refusal comes from the call itself and not later
    // through SO_ERROR. errno must still hold the reason when the wrapper returns.
    EXPECT_FALSE(ls_sock_connect(fd, (sockaddr*)&closedAddr, sizeof(closedAddr)));
    EXPECT_EQ(errno, ECONNREFUSED);
    close(fd);
    close(bound);
    close(listener);
}

// Invalid descriptors must give false in either direction. The flag is then read back through
// fcntl, so the test sees the socket's real state and not just the wrapper's result.
TEST(LsSock, SetBlockingTogglesNonBlockingFlag) {
    EXPECT_FALSE(ls_sock_setblocking(-1, true));
    EXPECT_FALSE(ls_sock_setblocking(INT_MAX, false));  // not open
    int fd = ls_sock_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ls_sock_setblocking(fd, false));
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(ls_sock_setblocking(fd, true));
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(ls_sock_close(fd), 0);
}

// `b` learns its port through getsockname because it was bound to port 0. `a` is never bound and
// gets a port on its first send, so only the sender's address is checked. An empty non-blocking
// socket gives 0, as with ls_sock_recv, while a bad descriptor gives a negative value.
TEST(LsSock, DatagramsThroughSendtoAndRecvfrom) {
    int a = ls_sock_create(AF_INET, SOCK_DGRAM, 0);
    int b = ls_sock_create(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = loopback(0);
    ASSERT_EQ(ls_sock_bind(b, (sockaddr*)&addr, sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(b, (sockaddr*)&addr, &len), 0);
    ASSERT_TRUE(ls_sock_setblocking(b, false));
    char buf[32];
    sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    EXPECT_EQ(ls_sock_recvfrom(b, buf, sizeof(buf), 0, (sockaddr*)&from, &fromLen), 0);
    EXPECT_EQ(ls_sock_sendto(a, "ping", 4, 0, (sockaddr*)&addr, sizeof(addr)), 4);
    ASSERT_TRUE(waitReadable(b));
    // The length is both input and output: it must hold the room available before each call, since
    // the previous one may have changed it.
    fromLen = sizeof(from);
    EXPECT_EQ(ls_sock_recvfrom(b, buf, sizeof(buf), 0, (sockaddr*)&from, &fromLen), 4);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_LT(ls_sock_recvfrom(-1, buf, sizeof(buf), 0, nullptr, nullptr), 0);
    close(a);
    close(b);
}

// The interface is named by its address in network byte order, and reading the option back shows
// that the kernel took it.
TEST(LsSock, MulticastInterfaceIsSet) {
    int fd = ls_sock_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(ls_sock_setmulticastif(fd, htonl(INADDR_LOOPBACK)), 0);
    struct in_addr got;
    socklen_t len = sizeof(got);
    ASSERT_EQ(ls_sock_getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &got, &len), 0);
    EXPECT_EQ(got.s_addr, htonl(INADDR_LOOPBACK));
    int one = 1;
    EXPECT_EQ(ls_sock_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)), 0);
    close(fd);
}

// ---- Random numbers ----

TEST(LsRandom, ValuesVary) {
    // More than 60 distinct values out of 64 leaves room for up to three repeats, far more than
    // chance would give. `highUsed` catches a random64 that merely widens a 32-bit value, whose
    // upper half would stay zero.
    std::set<uint32_t> seen32;
    std::set<uint64_t> seen64;
    bool highUsed = false;
    for (int i = 0; i < 64; i++) {
        seen32.insert(random32());
        uint64_t v = random64();
        seen64.insert(v);
        if (v >> 32) highUsed = true;
    }
    EXPECT_GT(seen32.size(), 60u);
    EXPECT_GT(seen64.size(), 60u);
    EXPECT_TRUE(highUsed);
    seedRandom();  // must not block or crash
}

// ---- Addresses and text ----

TEST(LsText, IsIpAddr) {
    // In these cases text passes when it is not empty and holds only digits and dots. True
    // therefore does not mean a well-formed address, as "..." shows; a port, a sign or a letter
    // makes it fail, and null is accepted as input.
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"", false},
        {"127.0.0.1", true},
        {"127.0.0.1a", false},
        {"...", true},  // dots alone count
        {"tracker.example", false},
        {"10.0.0.1:80", false},
        {"-1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isIpAddr(c.text), c.want) << "'" << c.text << "'";
    EXPECT_FALSE(isIpAddr(nullptr));
}

// The argument is in network byte order: htonl(0x0a000102) lies in memory as the bytes 10, 0, 1, 2
// and is printed in that order.
TEST(LsText, Int2AddrGivesDottedDecimal) {
    uint32_t a = htonl(0x0a000102);
    EXPECT_STREQ(int2addr(a), "10.0.1.2");
    uint32_t b = 0;
    EXPECT_STREQ(int2addr(b), "0.0.0.0");
    uint32_t c = 0xffffffffu;
    EXPECT_STREQ(int2addr(c), "255.255.255.255");
}

// The first colon ends the host, and the port is the leading number of what follows, so "h:12:34"
// gives 12 and "h::34" gives 0. The default applies only when there is no colon at all. `hostSize`
// includes the terminator: size 5 keeps "abcd" of "abcdefghij". Bad ports still return true, so
// callers cannot detect them from the result.
TEST(LsText, SplitHostPort) {
    struct Case {
        const char* name;
        const char* text;
        int hostSize;
        const char* host;
        int port;
    } cases[] = {
        {"host and port", "tracker.example:8080", 128, "tracker.example", 8080},
        {"host alone takes default", "tracker.example", 128, "tracker.example", 7000},
        {"bare colon gives 0", "tracker.example:", 128, "tracker.example", 0},
        {"two colons: value of the rest", "h:12:34", 128, "h", 12},
        {"rest without digits gives 0", "h::34", 128, "h", 0},
        {"empty text", "", 128, "", 7000},
        {"host cut to buffer less one", "abcdefghij:5", 5, "abcd", 5},
        {"cut without port", "abcdefghij", 4, "abc", 7000},
        {"port digits then junk", "h:80x", 128, "h", 80},
        {"port out of int range gives 0", "h:99999999999999999999", 128, "h", 0},
    };
    for (const Case& c : cases) {
        // The largest hostSize in the table is 128, so host[hostSize] is inside this array and
        // must keep its 'Z'.
        char host[256];  // room to see a write past hostSize
        memset(host, 'Z', sizeof(host));
        int port = -1;
        EXPECT_TRUE(splitHostPort(c.text, host, c.hostSize, &port, 7000)) << c.name;
        EXPECT_STREQ(host, c.host) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
        EXPECT_EQ(host[c.hostSize], 'Z') << c.name << ": wrote past the buffer";
    }
}

// Bytes are written pair by pair, and those finished before a failure stay in the output. For
// "0aFf" with a count of 3, 0x0a is written, then F has no partner within the count and the call
// fails. Text that ends on a whole pair succeeds even if the count asked for more, so success does
// not prove that the output is full.
TEST(LsText, Hex2Bin) {
    struct Case {
        const char* name;
        const char* hex;
        int digits;
        bool ok;
        int bytes;  // bytes expected to be written
        unsigned char want[4];
    } cases[] = {
        {"mixed case", "0aFf", 4, true, 2, {0x0a, 0xff}},
        {"letter g fails", "0g", 2, false, 0, {}},
        {"text ends mid pair", "0aF", 4, false, 1, {0x0a}},
        {"count stops early", "0aFf", 2, true, 1, {0x0a}},
        {"text ends on a pair", "0a", 4, true, 1, {0x0a}},
        {"odd count fails on trailing digit", "0aFf", 3, false, 1, {0x0a}},
        {"nothing to do", "", 4, true, 0, {}},
        {"zero count", "zz", 0, true, 0, {}},
        {"bad high digit", "x0", 2, false, 0, {}},
    };
    for (const Case& c : cases) {
        unsigned char out[8];
        // 0xEE occurs in none of the expected outputs, so each byte past `bytes` that differs from
        // it was written wrongly.
        memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(hex2bin(c.hex, out, c.digits), c.ok) << c.name;
        for (int i = 0; i < c.bytes; i++) EXPECT_EQ(out[i], c.want[i]) << c.name << " byte " << i;
        for (int i = c.bytes; i < 8; i++) EXPECT_EQ(out[i], 0xEE) << c.name << " wrote byte " << i;
    }
}

// Each pair repeats one hex digit, so byte i is i * 0x11, from 0x00 up to 15 * 17 = 255. The 32
// digits fill the 16 bytes exactly, with no room for a terminator.
TEST(LsText, Hex2BinFileId) {
    const char* id = "00112233445566778899AABBCCDDEEFF";
    unsigned char out[16];
    ASSERT_TRUE(hex2bin(id, out, 32));
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], i * 0x11);
}

TEST(LsText, ProgramDirIsDirectoryOfExecutable) {
    char exe[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate its result, which is why one byte of the buffer was held back.
    exe[n] = '\0';
    std::string want(exe, strrchr(exe, '/') - exe);
    char buf[PATH_MAX];
    ASSERT_TRUE(getProgramDir(buf, sizeof(buf)));
    EXPECT_EQ(std::string(buf), want);
    // The full path must fit in size - 1 characters.
    EXPECT_FALSE(getProgramDir(buf, (int)n));
    // For a path of 20 characters, size 20 is one too small and 21 is enough. The whole path has
    // to fit, although the directory returned is shorter.
    EXPECT_TRUE(getProgramDir(buf, (int)n + 1));
    EXPECT_FALSE(getProgramDir(buf, 0));
}

// ---- Name servers ----

class LsDnsServers : public testing::Test {
protected:
    // The settings are shared by the whole process, so the old path is saved before anything can
    // fail. googletest runs TearDown even after a fatal failure here, and it would otherwise
    // restore an empty path.
    void SetUp() override {
        saved_ = engineSettings().resolvConf;
        char tmpl[] = "/tmp/tavik-resolv-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        engineSettings().resolvConf = path_;
    }
    void TearDown() override {
        engineSettings().resolvConf = saved_;
        unlink(path_.c_str());
    }
    // Opening with "w" empties the file first, so each call replaces the earlier contents.
    void write(const char* text) {
        FILE* f = fopen(path_.c_str(), "w");
        fputs(text, f);
        fclose(f);
    }
    std::string saved_;
    std::string path_;
};

TEST_F(LsDnsServers, KeepsSixIpv4ServersInFileOrder) {
    write("# comment\n"
          "domain example\n"
          "nameserver 127.0.0.11\n"
          "nameserver ::1\n"
          "nameserver\t127.0.0.12   # trailing comment\n"
          "; nameserver 127.0.0.99\n"
          "  nameserver 127.0.0.98\n"
          "nameservers 127.0.0.97\n"
          "nameserver 127.0.0.300\n"
          "nameserver 127.0.0.13\n"
          "nameserver 127.0.0.14\n"
          "nameserver 127.0.0.15\n"
          "nameserver 127.0.0.16\n"
          "nameserver 127.0.0.17\n");
    struct sockaddr_in servers[6];
    ASSERT_EQ(ls_dns_getservers(servers), 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(servers[i].sin_family, AF_INET);
        EXPECT_EQ(ntohs(servers[i].sin_port), 53);
        EXPECT_EQ(ntohl(servers[i].sin_addr.s_addr), 0x7f00000bu + i) << i;
    }
}

// A file without nameserver lines and a file that cannot be opened look the same to the caller: a
// count of 0.
TEST_F(LsDnsServers, MissingOrEmptyFileGivesNone) {
    struct sockaddr_in servers[6];
    write("search example\n");
    EXPECT_EQ(ls_dns_getservers(servers), 0);
    engineSettings().resolvConf = path_ + ".missing";
    EXPECT_EQ(ls_dns_getservers(servers), 0);
}

// The entry at the start of the long line must count, and its tail must be discarded up to the
// newline. Otherwise the tail could be taken for a line of its own or swallow the second entry.
TEST_F(LsDnsServers, LongLineDoesNotSpillIntoNextEntry) {
    std::string text = "nameserver 127.0.0.1 " + std::string(2000, 'x') + "\nnameserver 127.0.0.2\n";
    write(text.c_str());
    struct sockaddr_in servers[6];
    ASSERT_EQ(ls_dns_getservers(servers), 2);
    EXPECT_EQ(ntohl(servers[1].sin_addr.s_addr), 0x7f000002u);
}

// ---- Files ----

TEST(LsFile, CreatesOwnerOnlyFiles) {
    char dir[] = "/tmp/tavik-ls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/engine.log";
    mode_t old = umask(0);  // the mode must come from the call, not the mask
    int fd = -1;
    bool ok = ls_file_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, &fd);
    // The mask belongs to the whole process, so it is put back before the assertion can leave the
    // test.
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ls_file_write(fd, "line\n", 5), 5);
    EXPECT_EQ(ls_file_close(fd), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 5);
    int untouched = 1234;
    // The path treats a regular file as a directory, so the open fails even for root. The output
    // descriptor must then keep its old value.
    EXPECT_FALSE(ls_file_open((path + "/no").c_str(), O_RDONLY, &untouched));
    EXPECT_EQ(untouched, 1234);
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_TRUE(ls_init());
    ls_deinit();
}

// ---- Default-route address ----

// Output of a shell command (first line), "" on failure.
std::string firstLine(const char* cmd) {
    // popen hands the command to a shell, so callers may pass whole pipelines.
    FILE* f = popen(cmd, "r");
    if (f == nullptr) return "";
    char buf[512] = "";
    if (fgets(buf, sizeof(buf), f) == nullptr) buf[0] = '\0';
    pclose(f);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Exit codes of the forked child. They are distinct and fit the eight bits a parent can read, so
// none can be confused with the -1 that inNestedNetns returns for a failed fork or a crash.
enum { kChildOk = 0, kChildMismatch = 1, kChildSkip = 77 };

// Runs f in a forked child inside a new, empty network namespace. The child
// reports through its exit code.
int inNestedNetns(int (*f)()) {
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child moves to the new namespace, so the test process keeps its own network.
        // Commands that the child starts inherit the namespace, and its interfaces vanish with it,
        // so no cleanup is needed.
        if (unshare(CLONE_NEWNET) != 0) _exit(kChildSkip);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written a second time.
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The redirection is added at the end of the text, so it covers a single command, not all stages
// of a pipeline. True means the command exited with 0.
bool run(const char* cmd) {
    std::string quiet = std::string(cmd) + " >/dev/null 2>&1";
    return system(quiet.c_str()) == 0;
}

// A link that can carry an address and a route: a dummy interface, or one
// end of a veth pair where the kernel has no dummy driver. Brought up.
bool addLink(const std::string& name) {
    std::string dummy = "ip link add " + name + " type dummy";
    std::string veth = "ip link add " + name + " type veth peer name " + name + "p";
    // The veth pair is tried only if the dummy link fails. For "d0" its other end is named "d0p",
    // which must not clash with another link.
    if (!run(dummy.c_str()) && !run(veth.c_str())) return false;
    return run(("ip link set " + name + " up").c_str());
}

// The address that the system's tools give for the default route.
uint32_t addressReportedByIp() {
    std::string dev = firstLine("ip -4 route show default | sed -n 's/.* dev \\([^ ]*\\).*/\\1/p' | head -1");
    if (dev.empty()) return 0;
    std::string cmd = "ip -4 -o addr show dev " + dev + " | sed -n 's/.* inet \\([0-9.]*\\).*/\\1/p' | head -1";
    std::string ip = firstLine(cmd.c_str());
    struct in_addr a;
    // The result is in network byte order like getLocalIp's, so the two compare directly; 0 means
    // that no address was found.
    return inet_pton(AF_INET, ip.c_str(), &a) == 1 ? a.s_addr : 0;
}

// The address comes before the route because it creates the subnet route through which the gateway
// is reached. A failed setup step is a skip, not a mismatch. The answer is checked against the ip
// tool and against the constant 0x0a630002, which is 10.99.0.2.
int defaultRouteChild() {
    if (!addLink("d0") || !run("ip addr add 10.99.0.2/24 dev d0") ||
        !run("ip route add default via 10.99.0.1 dev d0"))
        return kChildSkip;
    uint32_t want = addressReportedByIp();
    uint32_t got = getLocalIp();
    if (want == 0 || got != want) {
        // stderr is unbuffered, so the text is not lost when the child ends with _exit. One
        // int2addr result is printed before the next call, so the two texts never need to exist
        // together.
        fprintf(stderr, "getLocalIp %s, ip reports ", int2addr(got));
        fprintf(stderr, "%s\n", int2addr(want));
        return kChildMismatch;
    }
    return got == htonl(0x0a630002) ? kChildOk : kChildMismatch;
}

// The route that must win, metric 100 on d1, is added last and on the second link, so taking the
// first route or interface would give the wrong answer. 0x0a620002 is 10.98.0.2.
int lowestMetricChild() {
    if (!addLink("d0") || !addLink("d1") || !run("ip addr add 10.99.0.2/24 dev d0") ||
        !run("ip addr add 10.98.0.2/24 dev d1") ||
        !run("ip route add default via 10.99.0.1 dev d0 metric 200") ||
        !run("ip route add default via 10.98.0.1 dev d1 metric 100"))
        return kChildSkip;
    return getLocalIp() == htonl(0x0a620002) && addressReportedByIp() == htonl(0x0a620002) ? kChildOk
                                                                                              : kChildMismatch;
}

int noDefaultRouteChild() {
    // An interface with an address but only a subnet route.
    if (!addLink("d0") || !run("ip addr add 10.99.0.2/24 dev d0"))
        return kChildSkip;
    return getLocalIp() == 0 ? kChildOk : kChildMismatch;
}

// Missing tools or rights are reported through TAVIK_NEED, apart from a wrong answer. A crashed
// child gives -1, which is not the skip code and so fails the final check.
void expectChild(int (*f)()) {
    TAVIK_NEED(haveProgram("ip"), "the ip command");
    int rc = inNestedNetns(f);
    TAVIK_NEED(rc != kChildSkip, "a network namespace with a dummy interface (root)");
    EXPECT_EQ(rc, kChildOk);
}

// Runs in the current namespace without a fork, so it depends on how the test program was started.
TEST(LsLocalIp, NoDefaultRouteGivesZero) {
    TAVIK_NEED(addressReportedByIp() == 0, "a namespace without a default route (scripts/netns)");
    EXPECT_EQ(getLocalIp(), 0u);
}

TEST(LsLocalIp, SubnetRouteAloneGivesZero) { expectChild(noDefaultRouteChild); }

TEST(LsLocalIp, MatchesDefaultRouteInterfaceAddress) { expectChild(defaultRouteChild); }

TEST(LsLocalIp, PicksLowestMetricDefaultRoute) { expectChild(lowestMetricChild); }

}  // namespace
