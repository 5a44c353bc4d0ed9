// The engine's OS layer: the one place that knows the platform.
// Thin wrappers pass the system's results back and never log.
// Any thread may call these, except where a function says otherwise.
#ifndef TAVIK_LS_H
#define TAVIK_LS_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

typedef void* (*ls_thread_func)(void* arg);
typedef pthread_t ls_thread_t;
typedef pthread_mutex_t ls_mutex_t;
typedef pthread_cond_t ls_cond_t;

bool ls_init();
void ls_deinit();

// Threads and locks. Threads are detached; the id output is not filled.
bool ls_thread_create(ls_thread_func func, void* arg, ls_thread_t* id);
int ls_mutex_init(ls_mutex_t* m);  // recursive
int ls_mutex_destroy(ls_mutex_t* m);
int ls_mutex_lock(ls_mutex_t* m);
int ls_mutex_unlock(ls_mutex_t* m);
int ls_cond_init(ls_cond_t* c);
int ls_cond_destroy(ls_cond_t* c);
int ls_cond_signal(ls_cond_t* c);
// Call with `m` held. 0 once signalled, ETIMEDOUT after ms (the deadline
// is taken on the wall clock).
int ls_cond_wait(ls_cond_t* c, ls_mutex_t* m, int ms);
// The deadline ls_cond_wait computes from a time of day (exposed for tests).
struct timespec ls_cond_deadline(const struct timeval& now, int ms);

// Monotonic milliseconds counted from the first call, which returns 0 and
// sets the start point without a lock: make it before other threads call.
uint64_t ls_jiffies();

// Sockets: descriptors are plain ints.
int ls_sock_create(int family, int type, int protocol);
int ls_sock_bind(int fd, const struct sockaddr* addr, socklen_t len);
int ls_sock_accept(int fd, struct sockaddr* addr, socklen_t* len);
int ls_sock_close(int fd);
int ls_sock_setsockopt(int fd, int level, int name, const void* value, socklen_t len);
int ls_sock_getsockopt(int fd, int level, int name, void* value, socklen_t* len);
// True when connect() succeeded or is under way (EINPROGRESS).
bool ls_sock_connect(int fd, const struct sockaddr* addr, socklen_t len);
bool ls_sock_setblocking(int fd, bool blocking);
int ls_sock_setmulticastif(int fd, uint32_t addr);
// 0 when the write would block, else write()'s result.
int ls_sock_send(int fd, const void* data, int len, int flags);
// 0 with *closed false when nothing is there; 0 with *closed true at end of
// stream; negative on any other error.
int ls_sock_recv(int fd, void* buf, int size, int flags, bool* closed);
int ls_sock_sendto(int fd, const void* data, int len, int flags, const struct sockaddr* addr,
                   socklen_t addrlen);
// 0 when nothing is there, else recvfrom()'s result.
int ls_sock_recvfrom(int fd, void* buf, int size, int flags, struct sockaddr* addr, socklen_t* addrlen);
// Up to `count` datagrams in one call (recvmmsg, never blocking): datagram i
// into bufs[i] (size bytes each), its length into lens[i] and its sender into
// from[i]. The number read; 0 when none is waiting; negative on an error.
int ls_sock_recvmany(int fd, char* const* bufs, int size, int count, int* lens, struct sockaddr_in* from);
// Up to `count` datagrams (at most 32) in one call (sendmmsg, never
// blocking): datagram i is lens[i] bytes of bufs[i] to to[i]. The number
// handed to the kernel (fewer when its buffer filled); negative on an error.
int ls_sock_sendmany(int fd, const char* const* bufs, const int* lens, int count, const struct sockaddr_in* to);

// Random numbers.
void seedRandom();
uint32_t random32();  // from /dev/urandom; 0 when it cannot be opened
uint64_t random64();  // first random32 is the high half

// Addresses and text.
bool isIpAddr(const char* text);
// Dotted decimal form in a buffer shared by all calls (engine thread only).
const char* int2addr(const uint32_t& addr);
// IPv4 address (network order) of the interface the default route leaves
// through; 0 without a default route.
uint32_t getLocalIp();
bool splitHostPort(const char* text, char* host, int hostSize, int* port, int defaultPort);
bool hex2bin(const char* hex, unsigned char* out, int digits);
bool getProgramDir(char* buf, int size);

// System configuration and files.
// Copies up to 6 name servers (IPv4, port 53); returns how many. The
// resolver configuration file is a setting (engine settings `resolv_conf`).
int ls_dns_getservers(struct sockaddr_in* servers);
bool ls_file_open(const char* path, int flags, int* fd);
int ls_file_close(int fd);
int ls_file_write(int fd, const void* data, int len);

#endif
