// The fuzz build's NodePool: every object is allocated and freed on its
// own, so that a Peer or PeerNode touched after its release is a
// heap-use-after-free for AddressSanitizer instead of a quiet reuse of a
// pooled object. Same interface as engine/runtime/nodepool.h, which this
// header replaces by coming first on the include path.
#ifndef TAVIK_NODEPOOL_H
#define TAVIK_NODEPOOL_H

#include <stdio.h>
#include <stdlib.h>

#include "linklist.h"

template <class T, LinkNode<T> T::*Link = &T::link>
class NodePool {
public:
    T* getNode() { return new T(); }
    // An object still linked elsewhere would leave a list pointing at freed
    // memory: that is a fault of the caller.
    void putNode(T* obj) {
        LinkNode<T>& n = obj->*Link;
        if (n.prev != nullptr || n.next != nullptr) {
            fprintf(stderr, "putNode of a linked object\n");
            abort();
        }
        delete obj;
    }
    int freeCount() const { return 0; }
};

#endif
