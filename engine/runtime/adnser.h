// ADnser: non-blocking DNS lookups on a UDP socket of its own, one per
// client object. One query at a time, sent once to each of the system's
// name servers (ls_dns_getservers, port 53); the result comes through
// ADnsCallback. No timer inside: to retry, the owner calls resolve again,
// and the same name goes out again under the same id.
//
// Results land in a cache for the whole process, so any resolver answers a
// name again at once while its TTL (at most a day) lasts. Each query draws a
// random id, and an answer counts only when it comes from a server the query
// went to and its question is the one asked (see DnsMessage). A server's "no
// such name" ends the query with a failure; other unusable datagrams are
// skipped.
//
// Threads: a resolver is used on its looper's thread only. The cache is
// guarded by its own lock, so resolvers of different loops may share it;
// initCache and clearCache are called by the engine's start and stop while
// no resolver runs.
#ifndef TAVIK_ADNSER_H
#define TAVIK_ADNSER_H

#include <netinet/in.h>
#include <stdint.h>

#include "adnscallback.h"
#include "psocket.h"

class ADnser : public PSocket {
public:
    enum { QTYPE_A = 1, QTYPE_MX = 15 };
    // Names of this many characters or more are refused.
    static const int kMaxName = 64;
    static const int kMaxServers = 6;

    explicit ADnser(EventLooper* looper);
    // Same as cancel().
    ~ADnser() override;

    // Starts a lookup of `name` (type A for every caller). `bindIp` is the
    // local address of the query socket, null for any; with a bind address
    // the cache is not consulted. `cb` may run before this returns: on a
    // cache hit, and with false for a name of 64 characters or more, no
    // name server, or a socket that cannot be opened. A query under way for
    // another name is given up.
    void resolve(const char* name, ADnsCallback* cb, int qtype, const char* bindIp);
    // Gives up the query under way (if any) and closes the socket.
    void cancel();
    bool isQuerying() const { return m_querying; }

    bool onSockRead() override;

    static void initCache();
    // Deletes every cache entry. Only while no resolver runs.
    static void clearCache();
    // Diagnostics and tests: the expiry (wall-clock seconds) of the cached
    // answer for (name, qtype), -1 when none; and the number of resolvers
    // waiting on the pending query for it, 0 when none.
    static int64_t cacheExpiry(const char* name, int qtype);
    static int pendingRefs(const char* name, int qtype);

private:
    bool startDns(const char* bindIp);
    bool sendQuery();
    bool fromServer(unsigned ip, unsigned short port) const;
    // Stops the query (pending reference released) and closes the socket.
    void endQuery();

    char m_name[kMaxName];  // names are shorter than 64
    ADnsCallback* m_callback;
    int m_qtype;
    uint32_t m_queryId;  // 16-bit id, held in 32 bits
    bool m_querying;
    // The servers the query went to; answers from elsewhere are skipped.
    struct sockaddr_in m_servers[kMaxServers];
    int m_serverCount;
};

#endif
