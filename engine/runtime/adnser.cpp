#include "adnser.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include "dnsmessage.h"
#include "linklist.h"
#include "locker.h"
#include "logger.h"
#include "ls.h"

namespace {

// One cache entry: a query waiting for its answer (pending list) or an
// answer (resolved list).
struct dns_query {
    dns_query() : link(this), expiry(0), qtype(0), dataLen(0), refs(0) {
        name[0] = '\0';
        memset(data, 0, sizeof(data));
    }

    LinkNode<dns_query> link;
    int64_t expiry;  // wall-clock seconds
    uint16_t qtype;
    char name[ADnser::kMaxName];
    unsigned char data[DnsMessage::kMaxRecordData];
    uint64_t dataLen;
    int refs;  // resolvers waiting on a pending entry
};

typedef LinkNode<dns_query> QueryNode;
typedef LinkList<QueryNode> QueryList;

struct DnsCache {
    Locker lock;  // guards both lists and the flag
    QueryList pending;
    QueryList resolved;
    bool initialised = false;
};

// Built on first use and never destroyed, so it outlives every resolver.
DnsCache& cache() {
    static DnsCache* c = new DnsCache;
    return *c;
}

class CacheLock {
public:
    CacheLock() { cache().lock.lock(); }
    ~CacheLock() { cache().lock.unlock(); }
};

// Lock held.
dns_query* findEntry(QueryList& list, int qtype, const char* name) {
    for (QueryNode* n = list.readHead(); n != nullptr; n = n->next) {
        dns_query* q = n->owner;
        if (q->qtype == qtype && strcasecmp(q->name, name) == 0) return q;
    }
    return nullptr;
}

void deleteAll(QueryList& list) {
    while (QueryNode* n = list.getHead()) delete n->owner;
}

void dottedText(const dns_query* q, char* text, int size) {
    unsigned char b[4] = {0, 0, 0, 0};
    memcpy(b, q->data, q->dataLen < 4 ? (size_t)q->dataLen : 4);
    snprintf(text, (size_t)size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void takePending(int qtype, const char* name) {
    CacheLock guard;
    dns_query* q = findEntry(cache().pending, qtype, name);
    if (q == nullptr) {
        q = new dns_query;
        q->qtype = (uint16_t)qtype;
        snprintf(q->name, sizeof(q->name), "%s", name);
        cache().pending.addTail(&q->link);
    }
    q->refs++;
}

// The last release deletes the entry. An entry already moved to the
// resolved list by an answer is not found here and needs no release.
void releasePending(int qtype, const char* name) {
    CacheLock guard;
    dns_query* q = findEntry(cache().pending, qtype, name);
    if (q == nullptr) return;
    if (--q->refs > 0) return;
    cache().pending.remove(&q->link);
    delete q;
}

// True with the dotted text when a live answer is cached; an expired one is
// dropped.
bool lookupResolved(int qtype, const char* name, char* text, int size) {
    CacheLock guard;
    dns_query* q = findEntry(cache().resolved, qtype, name);
    if (q == nullptr) return false;
    if (q->expiry >= (int64_t)time(nullptr)) {
        dottedText(q, text, size);
        return true;
    }
    cache().resolved.remove(&q->link);
    delete q;
    return false;
}

// Moves the pending entry to the resolved list with the answer, or
// refreshes the resolved one. One entry per (type, name) stays.
void storeAnswer(int qtype, const char* name, const DnsMessage::Answer& answer, char* text, int size) {
    CacheLock guard;
    DnsCache& c = cache();
    dns_query* pending = findEntry(c.pending, qtype, name);
    if (pending != nullptr) c.pending.remove(&pending->link);
    dns_query* q = findEntry(c.resolved, qtype, name);
    if (q != nullptr) {
        c.resolved.remove(&q->link);
        delete pending;
    } else if (pending != nullptr) {
        q = pending;
    } else {
        // Our own verified answer, after another resolver's answer moved
        // the entry and a lookup found it expired: keep it all the same.
        q = new dns_query;
        q->qtype = (uint16_t)qtype;
        snprintf(q->name, sizeof(q->name), "%s", name);
    }
    q->refs = 0;
    q->expiry = (int64_t)time(nullptr) + answer.ttl;
    memcpy(q->data, answer.data, (size_t)answer.dataLen);
    q->dataLen = (uint64_t)answer.dataLen;
    c.resolved.addTail(&q->link);
    dottedText(q, text, size);
}

// Reading stops after this many datagrams per readiness, so a flood of
// foreign datagrams cannot hold the loop.
const int kMaxDatagramsPerRead = 64;

}  // namespace

ADnser::ADnser(EventLooper* looper)
    : PSocket(looper), m_callback(nullptr), m_qtype(QTYPE_A), m_queryId(0), m_querying(false), m_serverCount(0) {
    m_name[0] = '\0';
    memset(m_servers, 0, sizeof(m_servers));
}

ADnser::~ADnser() { cancel(); }

void ADnser::initCache() {
    CacheLock guard;
    cache().initialised = true;
}

void ADnser::clearCache() {
    CacheLock guard;
    deleteAll(cache().pending);
    deleteAll(cache().resolved);
    cache().initialised = false;
}

int64_t ADnser::cacheExpiry(const char* name, int qtype) {
    CacheLock guard;
    dns_query* q = findEntry(cache().resolved, qtype, name);
    return q != nullptr ? q->expiry : -1;
}

int ADnser::pendingRefs(const char* name, int qtype) {
    CacheLock guard;
    dns_query* q = findEntry(cache().pending, qtype, name);
    return q != nullptr ? q->refs : 0;
}

void ADnser::resolve(const char* name, ADnsCallback* cb, int qtype, const char* bindIp) {
    initCache();
    if (name == nullptr || strlen(name) >= (size_t)kMaxName) {
        if (cb != nullptr) cb->onResolved(name != nullptr ? name : "", false, nullptr);
        return;
    }
    if (m_querying && (qtype != m_qtype || strcasecmp(name, m_name) != 0)) {
        releasePending(m_qtype, m_name);
        m_querying = false;
    }
    // The callback may delete this resolver: it gets a copy of the name.
    char asked[kMaxName];
    snprintf(asked, sizeof(asked), "%s", name);
    snprintf(m_name, sizeof(m_name), "%s", name);
    m_callback = cb;
    m_qtype = qtype;

    char text[16];
    if (bindIp == nullptr && lookupResolved(qtype, asked, text, (int)sizeof(text))) {
        if (cb != nullptr) cb->onResolved(asked, true, text);
        return;
    }
    // Resolving the same name again reuses the id: a late reply to the
    // first send is still accepted.
    if (!m_querying) m_queryId = random32() & 0xffff;
    if (!startDns(bindIp)) {
        endQuery();
        if (cb != nullptr) cb->onResolved(asked, false, nullptr);
    }
}

void ADnser::cancel() {
    if (m_querying) releasePending(m_qtype, m_name);
    m_querying = false;
    close();
}

void ADnser::endQuery() { cancel(); }

bool ADnser::startDns(const char* bindIp) {
    if (strlen(m_name) >= (size_t)kMaxName) return false;
    LOGD("start_dns...%s", m_name);
    if (getFd() < 0) {
        if (!create(SOCK_DGRAM, bindIp, 0, false, 0) || !setNonBlocking() || !addEvent(EVENT_READ)) {
            close();
            return false;
        }
    }
    if (!m_querying) {
        takePending(m_qtype, m_name);
        m_querying = true;
    }
    if (!sendQuery()) {
        LOGE("send_query...fail");
        LOGE("start_dns...fail");
        return false;
    }
    return true;
}

bool ADnser::sendQuery() {
    struct sockaddr_in servers[kMaxServers];
    int count = ls_dns_getservers(servers);
    if (count <= 0) return false;
    if (count > kMaxServers) count = kMaxServers;
    unsigned char query[DnsMessage::kMaxMessage];
    int len = DnsMessage::buildQuery(query, (int)sizeof(query), (uint16_t)m_queryId, m_name, m_qtype);
    if (len < 0) return false;
    for (int i = 0; i < count; i++)
        write2(query, len, servers[i].sin_addr.s_addr, ntohs(servers[i].sin_port));
    memcpy(m_servers, servers, sizeof(servers[0]) * (size_t)count);
    m_serverCount = count;
    return true;
}

bool ADnser::fromServer(unsigned ip, unsigned short port) const {
    for (int i = 0; i < m_serverCount; i++)
        if (m_servers[i].sin_addr.s_addr == ip && ntohs(m_servers[i].sin_port) == port) return true;
    return false;
}

bool ADnser::onSockRead() {
    unsigned char buf[DnsMessage::kMaxMessage];
    for (int i = 0; i < kMaxDatagramsPerRead; i++) {
        unsigned ip = 0;
        unsigned short port = 0;
        int n = readFrom(buf, (int)sizeof(buf), ip, port);
        if (n <= 0) return true;
        // Shorter than a header and the smallest question: not an answer.
        if (n <= 14 || !m_querying || !fromServer(ip, port)) continue;
        DnsMessage::Answer answer;
        DnsMessage::Result result =
            DnsMessage::parseAnswer(buf, n, (uint16_t)m_queryId, m_name, m_qtype, &answer);
        if (result == DnsMessage::REJECTED) continue;

        char asked[sizeof(m_name)];
        snprintf(asked, sizeof(asked), "%s", m_name);
        ADnsCallback* cb = m_callback;
        if (result == DnsMessage::NO_SUCH_NAME) {
            LOGD("dns no such name %s", asked);
            endQuery();
            if (cb != nullptr) cb->onResolved(asked, false, nullptr);
            return false;
        }
        char text[16];
        storeAnswer(m_qtype, asked, answer, text, (int)sizeof(text));
        LOGD("dns ok %s", asked);
        // The answer took the pending entry with it: nothing to release.
        m_querying = false;
        close();
        if (cb != nullptr) cb->onResolved(asked, true, text);
        return false;
    }
    return true;
}
