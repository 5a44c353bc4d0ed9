// NodePool: objects allocated in batches of about 4096 bytes and recycled
// through a free list, so that per-peer objects are not allocated per
// connection. The pool alone creates and destroys its objects; it hands them
// out as they were left (no reset). T embeds a LinkNode<T> (`link` unless
// told otherwise): the pool threads it through its free list, and while the
// object is out that node is T's to use in lists of its own.
//
// Not locked: a pool belongs to one thread.
#ifndef TAVIK_NODEPOOL_H
#define TAVIK_NODEPOOL_H

#include "linklist.h"
#include "ptrlist.h"

template <class T, LinkNode<T> T::*Link = &T::link>
class NodePool {
public:
    static_assert(sizeof(T) <= 4096, "pooled objects are at most 4096 bytes");

    NodePool() : m_batch((int)(4096 / sizeof(T))), m_blocks(32) {}
    ~NodePool() { clear(); }

    // An object from the free list, allocating a batch when it is empty.
    T* getNode() {
        if (m_free.size() == 0) alloc();
        LinkNode<T>* n = m_free.getHead();
        return n != nullptr ? n->owner : nullptr;
    }

    // Back to the tail of the free list. Refused (the list prints its
    // message) while the node still sits in some other list.
    void putNode(T* obj) { m_free.addTail(&(obj->*Link)); }

    // One batch of freshly constructed objects onto the free list, in array
    // order.
    void alloc() {
        T* block = new T[m_batch];
        if (!m_blocks.add_to_tail(block)) {
            delete[] block;
            return;
        }
        for (int i = 0; i < m_batch; i++) m_free.addTail(&(block[i].*Link));
    }

    // Destroys every object, also those still handed out.
    void clear() {
        m_free.removeAll();
        while (T* block = m_blocks.get_head()) delete[] block;  // reverse order within a block
    }

    int batch() const { return m_batch; }
    int freeCount() const { return m_free.size(); }
    int blockCount() const { return m_blocks.size(); }

    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

private:
    int m_batch;              // objects per allocation
    PtrList<T> m_blocks;      // the allocated arrays
    LinkList<LinkNode<T> > m_free;  // objects not handed out
};

#endif
