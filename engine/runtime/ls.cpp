/*
 * Wraps the Linux calls the engine needs: detached threads, recursive mutexes and timed waits, a
 * millisecond clock, sockets, random numbers, address text and file helpers. Most functions keep
 * no state of their own; the start time in ls_jiffies and the text buffer in int2addr are shared
 * by all callers. The receive and send wrappers turn "would block" into 0, apart from
 * ls_sock_sendto, which passes it on as -1. I/O lengths arrive as int and are checked for
 * negatives before they become size_t, where -1 would turn into a huge length.
 */
#include "ls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "enginesettings.h"
#include "regularfile.h"

bool ls_init() { return true; }

void ls_deinit() {}

// ---- Threads and locks ----

bool ls_thread_create(ls_thread_func func, void* arg, ls_thread_t* id) {
    (void)id;  // nobody joins an engine thread
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // A detached thread gives its resources back when it ends; joining it is not possible.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, func, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

int ls_mutex_init(ls_mutex_t* m) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    // A thread that already holds the lock may take it again, and must unlock it as many times as
    // it locked it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int ls_mutex_destroy(ls_mutex_t* m) { return pthread_mutex_destroy(m); }
int ls_mutex_lock(ls_mutex_t* m) { return pthread_mutex_lock(m); }
int ls_mutex_unlock(ls_mutex_t* m) { return pthread_mutex_unlock(m); }

int ls_cond_init(ls_cond_t* c) { return pthread_cond_init(c, nullptr); }
int ls_cond_destroy(ls_cond_t* c) { return pthread_cond_destroy(c); }
int ls_cond_signal(ls_cond_t* c) { return pthread_cond_signal(c); }

struct timespec ls_cond_deadline(const struct timeval& now, int ms) {
    // A negative wait would give a negative nanosecond field, which the
    // timed wait rejects at once; wait zero milliseconds instead.
    if (ms < 0) ms = 0;
    long sec = now.tv_sec + ms / 1000;
    // From 10 s 900000 us and a wait of 1250 ms: 11 s and 1150000 us, carried to 12 s and 150000
    // us. Both parts are below one second, so a single carry is enough.
    long usec = now.tv_usec + (long)(ms % 1000) * 1000;
    if (usec > 999999) {
        sec += 1;
        usec -= 1000000;
    }
    struct timespec ts;
    ts.tv_sec = sec;
    ts.tv_nsec = usec * 1000;
    return ts;
}

int ls_cond_wait(ls_cond_t* c, ls_mutex_t* m, int ms) {
    struct timeval now;
    // The timed wait takes an absolute time on the realtime clock, because ls_cond_init sets no
    // other clock; a value based on ls_jiffies would lie far in the past. Wakeups can also be
    // spurious, so callers test their condition again after a 0.
    gettimeofday(&now, nullptr);
    struct timespec deadline = ls_cond_deadline(now, ms);
    return pthread_cond_timedwait(c, m, &deadline);
}

// ---- Clock ----

// Set by the first call and never reset.
static struct timespec s_jiffiesStart;
static bool s_jiffiesStarted = false;

uint64_t ls_jiffies() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!s_jiffiesStarted) {
        s_jiffiesStart = now;
        s_jiffiesStarted = true;
        return 0;
    }
    // The nanosecond part may be negative and the sum still comes out right: from 5.9 s to 7.1 s
    // is 2000000000 - 800000000 = 1200000000 ns, returned as 1200 ms.
    int64_t ns = (int64_t)(now.tv_sec - s_jiffiesStart.tv_sec) * 1000000000LL +
                 (now.tv_nsec - s_jiffiesStart.tv_nsec);
    uint32_t seconds = (uint32_t)(ns / 1000000000LL);
    return (uint64_t)seconds * 1000 + (uint64_t)(ns % 1000000000LL) / 1000000;
}

// ---- Sockets ----

int ls_sock_create(int family, int type, int protocol) { return socket(family, type, protocol); }

int ls_sock_bind(int fd, const struct sockaddr* addr, socklen_t len) { return bind(fd, addr, len); }

int ls_sock_accept(int fd, struct sockaddr* addr, socklen_t* len) { return accept(fd, addr, len); }

int ls_sock_close(int fd) { return close(fd); }

int ls_sock_setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
    return setsockopt(fd, level, name, value, len);
}

int ls_sock_getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
    return getsockopt(fd, level, name, value, len);
}

bool ls_sock_connect(int fd, const struct sockaddr* addr, socklen_t len) {
    if (connect(fd, addr, len) == 0) return true;
    // The outcome of a connect under way shows later: the socket becomes writable and SO_ERROR
    // holds the result.
    return errno == EINPROGRESS;
}

bool ls_sock_setblocking(int fd, bool blocking) {
    if (fd < 0) return false;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

int ls_sock_setmulticastif(int fd, uint32_t addr) {
    struct in_addr a;
    // Stored as given, so addr must already be in network byte order, the form getLocalIp returns.
    a.s_addr = addr;
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a));
}

int ls_sock_send(int fd, const void* data, int len, int flags) {
    (void)flags;
    if (len < 0) return -1;
    // A stream socket may take fewer than len bytes; the caller keeps the rest and sends it later.
    ssize_t n = write(fd, data, (size_t)len);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return (int)n;
}

int ls_sock_recv(int fd, void* buf, int size, int flags, bool* closed) {
    (void)flags;
    if (size < 0) {
        if (closed != nullptr) *closed = false;
        return -1;
    }
    ssize_t n = read(fd, buf, (size_t)size);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (closed != nullptr) *closed = false;
        return 0;
    }
    // The would-block case has returned above, so a zero here comes from read itself, which is how
    // a stream reports its end.
    if (closed != nullptr) *closed = (n == 0);
    return (int)n;
}

int ls_sock_sendto(int fd, const void* data, int len, int flags, const struct sockaddr* addr,
                   socklen_t addrlen) {
    if (len < 0) return -1;
    return (int)sendto(fd, data, (size_t)len, flags, addr, addrlen);
}

int ls_sock_recvfrom(int fd, void* buf, int size, int flags, struct sockaddr* addr, socklen_t* addrlen) {
    if (size < 0) return -1;
    ssize_t n = recvfrom(fd, buf, (size_t)size, flags, addr, addrlen);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return (int)n;
}

int ls_sock_recvmany(int fd, char* const* bufs, int size, int count, int* lens, struct sockaddr_in* from) {
    const int kMax = 32;
    if (size < 0 || count <= 0) return -1;
    // The arrays below hold 32 entries. A larger count is served in part, so a full result of 32
    // can mean that more datagrams are waiting.
    if (count > kMax) count = kMax;
    struct mmsghdr msgs[kMax];
    struct iovec iov[kMax];
    // Clears the control-data fields, which the loop does not set and the kernel would otherwise
    // read as stray pointers and lengths.
    memset(msgs, 0, sizeof(msgs[0]) * (size_t)count);
    for (int i = 0; i < count; ++i) {
        iov[i].iov_base = bufs[i];
        iov[i].iov_len = (size_t)size;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        // Tells the kernel how much room the address has; the kernel overwrites it with the length
        // used, so it is set anew for each call.
        msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    }
    // MSG_DONTWAIT makes just this call non-blocking, whatever mode the descriptor is in.
    int n = recvmmsg(fd, msgs, (unsigned)count, MSG_DONTWAIT, nullptr);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // Only the first n entries of lens and from are filled. With size 1500 a cut datagram is
    // reported as 1501, so callers compare the length with size before they read the buffer.
    for (int i = 0; i < n; ++i) {
        // A datagram longer than the buffer was cut: report it as too long.
        lens[i] = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) ? size + 1 : (int)msgs[i].msg_len;
    }
    return n;
}

int ls_sock_sendmany(int fd, const char* const* bufs, const int* lens, int count, const struct sockaddr_in* to) {
    const int kMax = 32;
    if (count <= 0) return 0;
    if (count > kMax) count = kMax;
    struct mmsghdr msgs[kMax];
    struct iovec iov[kMax];
    memset(msgs, 0, sizeof(msgs[0]) * (size_t)count);
    for (int i = 0; i < count; ++i) {
        // With lengths 100, 200, -1 the first two datagrams go out and the result is at most 2. A
        // caller that moves on by the result then meets the bad one at index 0 and gets -1.
        if (lens[i] < 0) {
            if (i == 0) return -1;
            count = i;  // sent up to the bad one; the next call reports it
            break;
        }
        iov[i].iov_base = const_cast<char*>(bufs[i]);
        iov[i].iov_len = (size_t)lens[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = const_cast<struct sockaddr_in*>(&to[i]);
        msgs[i].msg_hdr.msg_namelen = sizeof(to[i]);
    }
    int n = sendmmsg(fd, msgs, (unsigned)count, MSG_DONTWAIT);
    // sendmmsg fails only when the first datagram cannot be sent; trouble with a later one shows
    // as a smaller count.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
}

// ---- Random numbers ----

// Only a descriptor above 0 counts: a 0 is closed again and reported as a
// failure.
static int openUrandom() {
    // O_CLOEXEC keeps the descriptor out of programs started while it is open.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd == 0) close(fd);
    return fd > 0 ? fd : -1;
}

void seedRandom() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The time of day is the base, so there is a seed even when the device cannot be read. Up to
    // 512 words are added to it, wrapping on overflow. The result feeds rand() alone; random32
    // reads the device itself.
    unsigned int seed = (unsigned int)tv.tv_sec + (unsigned int)tv.tv_usec;
    int fd = openUrandom();
    if (fd >= 0) {
        for (int i = 0; i < 512; i++) {
            uint32_t word = 0;
            if (read(fd, &word, sizeof(word)) != (ssize_t)sizeof(word)) break;
            seed += word;
        }
        close(fd);
    }
    srand(seed);
}

uint32_t random32() {
    int fd = openUrandom();
    if (fd < 0) return 0;
    uint32_t value = 0;
    // A short read counts as a failure, so that a partly filled value is not returned.
    if (read(fd, &value, sizeof(value)) != (ssize_t)sizeof(value)) value = 0;
    close(fd);
    return value;
}

uint64_t random64() {
    uint64_t high = random32();
    // The high half was widened to 64 bits before this shift; shifting a 32-bit value by 32 would
    // be undefined.
    return (high << 32) | random32();
}

// ---- Addresses and text ----

bool isIpAddr(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    return true;
}

const char* int2addr(const uint32_t& addr) {
    // The next call overwrites the text, so two addresses in one log line need a copy of the
    // first.
    static char buf[INET_ADDRSTRLEN];
    struct in_addr a;
    a.s_addr = addr;
    if (inet_ntop(AF_INET, &a, buf, sizeof(buf)) == nullptr) buf[0] = '\0';
    return buf;
}

// The interface of the IPv4 default route with the lowest metric, from the
// kernel's routing table ("/proc/net/route": addresses are hex in network
// byte order as held in memory, flags hex). False when there is none.
static bool defaultRouteInterface(char* name, size_t size) {
    FILE* f = fopen("/proc/net/route", "re");
    if (f == nullptr) return false;
    char line[512];
    bool found = false;
    unsigned long bestMetric = 0;
    if (fgets(line, sizeof(line), f) == nullptr) {  // header line
        fclose(f);
        return false;
    }
    while (fgets(line, sizeof(line), f) != nullptr) {
        char iface[IF_NAMESIZE + 1];
        unsigned int dest, gateway, flags, refcnt, use, mask;
        unsigned long metric;
        // The width 16 leaves room in iface for the terminator. A line that does not yield all
        // eight columns is skipped.
        if (sscanf(line, "%16s %x %x %x %u %u %lu %x", iface, &dest, &gateway, &flags, &refcnt, &use,
                   &metric, &mask) != 8)
            continue;
        // Destination 0 with mask 0 is the default route. It must be up and lead through a
        // gateway, so a default route straight onto a link is passed over.
        if (dest != 0 || mask != 0 || !(flags & RTF_GATEWAY) || !(flags & RTF_UP)) continue;
        // On equal metrics the earlier line stays: of 600, 100, 100 the second is chosen.
        if (found && metric >= bestMetric) continue;
        found = true;
        bestMetric = metric;
        snprintf(name, size, "%s", iface);
    }
    fclose(f);
    return found;
}

uint32_t getLocalIp() {
    char name[IF_NAMESIZE + 1];
    if (!defaultRouteInterface(name, sizeof(name))) return 0;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t ip = 0;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (strcmp(ifa->ifa_name, name) != 0) continue;
        ip = ((const struct sockaddr_in*)ifa->ifa_addr)->sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);
    return ip;
}

bool splitHostPort(const char* text, char* host, int hostSize, int* port, int defaultPort) {
    const char* colon = strchr(text, ':');
    size_t len = colon != nullptr ? (size_t)(colon - text) : strlen(text);
    if (hostSize > 0) {
        if (len > (size_t)hostSize - 1) len = (size_t)hostSize - 1;
        memcpy(host, text, len);
        host[len] = '\0';
    }
    if (colon == nullptr) {
        *port = defaultPort;
    } else {
        // atoi's reading (no digits give 0) without its overflow.
        long v = strtol(colon + 1, nullptr, 10);
        *port = (v < INT_MIN || v > INT_MAX) ? 0 : (int)v;
    }
    return true;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hex2bin(const char* hex, unsigned char* out, int digits) {
    // digits counts hex characters, not bytes: "1f2a" with 4 writes 0x1f and 0x2a. Text that ends
    // early on a whole byte still gives true and leaves the rest of out untouched. "1f2" fails at
    // its second byte, with the first already written.
    for (int i = 0; i < digits && hex[i] != '\0'; i += 2) {
        int high = hexDigit(hex[i]);
        // The low digit must be within the count too, so that at most
        // digits / 2 bytes are ever written.
        int low = i + 1 < digits ? hexDigit(hex[i + 1]) : -1;
        if (high < 0 || low < 0) return false;
        out[i / 2] = (unsigned char)(high << 4 | low);
    }
    return true;
}

bool getProgramDir(char* buf, int size) {
    if (size <= 1) return false;
    char path[PATH_MAX + 1];
    // readlink adds no terminator, so one byte of path is kept back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // The limit applies to the whole path, program name included: "/opt/app/bin" has 12 characters
    // and needs a size of 13, though the result is the shorter "/opt/app".
    if (n < 0 || n > size - 1) return false;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    // A program directly under the root directory fails too, since cutting at its slash would
    // leave an empty string.
    if (slash == nullptr || slash == path) return false;
    *slash = '\0';
    snprintf(buf, (size_t)size, "%s", path);
    return true;
}

// ---- System configuration and files ----

int ls_dns_getservers(struct sockaddr_in* servers) {
    enum { kMaxServers = 6 };
    // The setting may name anything: a FIFO or a device there must not
    // hold the engine thread.
    std::string text;
    if (RegularFile::read(engineSettings().resolvConf, 64 * 1024, &text) != RegularFile::OK) return 0;
    int count = 0;
    size_t pos = 0;
    // The caller's array needs room for six entries; entries past the returned count are not
    // written.
    while (count < kMaxServers && pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos < 511 ? end - pos : 511);
        // Moved past the newline before the tests below, so a skipped line cannot be read again
        // and stall the loop.
        pos = end + 1;
        char keyword[16];
        char value[64];
        // The keyword starts the line, as the resolver reads it.
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        // The widths leave room for the terminators; 63 characters are ample for a dotted IPv4
        // address, which has at most 15.
        if (sscanf(line.c_str(), "%15s %63s", keyword, value) != 2) continue;
        if (strcmp(keyword, "nameserver") != 0) continue;
        struct in_addr addr;
        if (inet_pton(AF_INET, value, &addr) != 1) continue;  // IPv6 and junk skipped
        memset(&servers[count], 0, sizeof(servers[count]));
        servers[count].sin_family = AF_INET;
        servers[count].sin_port = htons(53);
        servers[count].sin_addr = addr;
        count++;
    }
    return count;
}

// The mode takes effect only when flags contain O_CREAT and the file is new; an existing file
// keeps its permissions. On failure *fd is left as it was.
bool ls_file_open(const char* path, int flags, int* fd) {
    // Log files hold what the engine did: readable by their owner only.
    int d = open(path, flags, 0600);
    if (d < 0) return false;
    *fd = d;
    return true;
}

int ls_file_close(int fd) { return close(fd); }

int ls_file_write(int fd, const void* data, int len) {
    if (len < 0) return -1;
    // The result can be less than len, for instance when the disk fills up, so callers compare the
    // two.
    return (int)write(fd, data, (size_t)len);
}
