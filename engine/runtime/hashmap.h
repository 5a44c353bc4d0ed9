// HashMap: a fixed array of LinkList buckets. Entries are LinkNodes whose
// owners carry their key (hashKey(), unless a KeyOf functor reads it some
// other way). Duplicate keys are allowed; get() returns the oldest. No
// allocation per entry, and the map owns nothing.
//
// No lock: one thread at a time. get() and remove() search with the
// bucket's single cursor, the same one foreachStart()/getNext() walk with,
// so never look up in a map you are iterating.
#ifndef TAVIK_HASHMAP_H
#define TAVIK_HASHMAP_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "linklist.h"

// Byte-wise hash * 33 + c over the text, unsigned 32-bit.
struct HashStringComputor {
    uint32_t hashCode(const char* s) const {
        uint32_t h = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; p++)
            h = h * 33 + *p;
        return h;
    }
    uint32_t hashCode(const std::string& s) const {
        uint32_t h = 0;
        for (unsigned char c : s) h = h * 33 + c;
        return h;
    }
    bool equal(const char* a, const char* b) const { return strcmp(a, b) == 0; }
    bool equal(const std::string& a, const std::string& b) const { return a == b; }
};

// A peer's IPv4 address and port, both in network byte order.
struct _PeerAddress {
    uint32_t ip;
    uint16_t port;
};

// Hash: the ip word as stored (network order), top bit masked off; the
// port only counts for equality.
struct HashPeerAddressComputor {
    uint32_t hashCode(const _PeerAddress& a) const { return a.ip & 0x7fffffffu; }
    bool equal(const _PeerAddress& a, const _PeerAddress& b) const {
        return a.ip == b.ip && a.port == b.port;
    }
};

// Default key access: the entry's owner provides hashKey().
struct HashOwnerKey {
    template <class T>
    auto operator()(const T* owner) const -> decltype(owner->hashKey()) {
        return owner->hashKey();
    }
};

template <class K, class N, class Computor, class KeyOf = HashOwnerKey>
class HashMap {
public:
    // All engine maps use the default; fewer than 1 becomes 1.
    explicit HashMap(int buckets = 1024)
        : m_bucketCount(buckets > 0 ? (unsigned)buckets : 1u),
          m_iterBucket(0),
          m_size(0),
          m_iterList(nullptr) {
        m_buckets = new LinkList<N>[m_bucketCount];
    }
    // The entries are not touched.
    ~HashMap() { delete[] m_buckets; }

    // Appends n to its key's bucket. A node that is still linked is refused
    // (the list prints its message) and false is returned.
    bool put(const K& key, N* n) {
        LinkList<N>& bucket = bucketOf(key);
        int before = bucket.size();
        bucket.addTail(n);
        if (bucket.size() == before) return false;
        m_size++;
        return true;
    }

    // The first entry whose key equals key; false when none.
    bool get(const K& key, N*& out) {
        N* n = find(key);
        if (n == nullptr) return false;
        out = n;
        return true;
    }

    // Unlinks the first entry whose key equals key, giving it in *out when
    // out is not null; false when none.
    bool remove(const K& key, N** out) {
        N* n = find(key);
        if (n == nullptr) return false;
        if (out != nullptr) *out = n;
        bucketOf(key).remove(n);
        m_size--;
        return true;
    }

    // Unlinks n, which must be in key's bucket, without a search.
    bool fastRemove(const K& key, N* n) {
        if (!bucketOf(key).remove(n)) return false;
        m_size--;
        return true;
    }

    void clear() {
        for (unsigned i = 0; i < m_bucketCount; i++) m_buckets[i].removeAll();
        m_size = 0;
    }

    int size() const { return m_size; }

    void foreachStart() {
        m_iterBucket = 0;
        m_iterList = &m_buckets[0];
        m_iterList->foreachStart();
    }

    // Walks bucket 0 upwards; oldest first inside each bucket.
    bool getNext(N*& out) {
        while (m_iterList != nullptr) {
            N* n = m_iterList->getNext();
            if (n != nullptr) {
                out = n;
                return true;
            }
            if ((unsigned)++m_iterBucket >= m_bucketCount) {
                m_iterList = nullptr;
                break;
            }
            m_iterList = &m_buckets[m_iterBucket];
            m_iterList->foreachStart();
        }
        return false;
    }

    // The bucket index of a key (for tests and statistics).
    unsigned bucketIndex(const K& key) const { return m_computor.hashCode(key) % m_bucketCount; }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

private:
    LinkList<N>& bucketOf(const K& key) { return m_buckets[bucketIndex(key)]; }

    // Walks the key's bucket with that bucket's own cursor.
    N* find(const K& key) {
        LinkList<N>& bucket = bucketOf(key);
        bucket.foreachStart();
        while (N* n = bucket.getNext())
            if (m_computor.equal(m_keyOf(n->owner), key)) return n;
        return nullptr;
    }

    LinkList<N>* m_buckets;
    unsigned m_bucketCount;
    int m_iterBucket;
    int m_size;
    LinkList<N>* m_iterList;
    Computor m_computor;
    KeyOf m_keyOf;
};

#endif
