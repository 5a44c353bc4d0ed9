// LinkNode and LinkList: an intrusive doubly linked list. An object embeds
// one LinkNode per list it can join; the list neither allocates nor owns.
//
// No lock: one thread at a time (the engine thread, or the logger under its
// own locks). There is a single cursor, so walks of one list cannot nest.
// During a walk, dropping the node getNext() just returned is fine;
// dropping the one it would return next ends the walk (the cursor is
// cleared, never left on a node that may be freed).
#ifndef TAVIK_LINKLIST_H
#define TAVIK_LINKLIST_H

#include <cstdio>

template <class T>
struct LinkNode {
    explicit LinkNode(T* owner_ = nullptr) : prev(nullptr), next(nullptr), owner(owner_) {}

    LinkNode* prev;
    LinkNode* next;
    T* owner;  // the object that contains this node

    // A node marks its place in a list; copying it would corrupt the list.
    LinkNode(const LinkNode&) = delete;
    LinkNode& operator=(const LinkNode&) = delete;
};

template <class N>
class LinkList {
public:
    LinkList() : m_head(nullptr), m_tail(nullptr), m_size(0), m_cursor(nullptr) {}
    // Does not unlink the nodes; removeAll() first if they live on.
    virtual ~LinkList() {
        m_head = nullptr;
        m_tail = nullptr;
        m_size = 0;
        m_cursor = nullptr;
    }

    // Refuses a linked node with the line "could not add !" on stdout.
    void addTail(N* n) {
        if (isLinked(n)) {
            fputs("could not add !\n", stdout);
            return;
        }
        n->next = nullptr;
        n->prev = m_tail;
        if (m_tail != nullptr) m_tail->next = n;
        else m_head = n;
        m_tail = n;
        m_size++;
    }

    // Refuses a linked node silently.
    void addHead(N* n) {
        if (isLinked(n)) return;
        n->prev = nullptr;
        n->next = m_head;
        if (m_head != nullptr) m_head->prev = n;
        else m_tail = n;
        m_head = n;
        m_size++;
    }

    // Inserts n ahead of pos. Unchecked: n must be free, pos in this list.
    void addBefore(N* pos, N* n) {
        n->next = pos;
        n->prev = pos->prev;
        if (pos->prev != nullptr) pos->prev->next = n;
        else m_head = n;
        pos->prev = n;
        m_size++;
    }

    // False when n is in no list; a node of another list is not detected.
    // Removing the node under the cursor ends the walk.
    bool remove(N* n) {
        if (!isLinked(n)) return false;
        if (n == m_cursor) m_cursor = nullptr;
        if (n->prev != nullptr) n->prev->next = n->next;
        else m_head = n->next;
        if (n->next != nullptr) n->next->prev = n->prev;
        else m_tail = n->prev;
        n->prev = nullptr;
        n->next = nullptr;
        m_size--;
        return true;
    }

    // Pops the head (cleared); null when empty.
    N* getHead() {
        N* n = m_head;
        if (n != nullptr) remove(n);
        return n;
    }

    N* readHead() const { return m_head; }
    int size() const { return m_size; }

    void foreachStart() { m_cursor = m_head; }
    // The cursor node, moving the cursor on; null at the end.
    N* getNext() {
        N* n = m_cursor;
        if (n != nullptr) m_cursor = n->next;
        return n;
    }

    // Pops every node; each is cleared.
    void removeAll() {
        while (getHead() != nullptr) {
        }
        m_head = nullptr;
        m_tail = nullptr;
    }

    // Whether n is in this list (linear walk from the head).
    bool find(N* n) const {
        for (N* p = m_head; p != nullptr; p = p->next)
            if (p == n) return true;
        return false;
    }

    // The i-th node from the head; null when i is out of range.
    N* operator[](int i) const {
        if (i < 0 || i >= m_size) return nullptr;
        N* p = m_head;
        while (i-- > 0) p = p->next;
        return p;
    }

private:
    LinkList(const LinkList&) = delete;
    LinkList& operator=(const LinkList&) = delete;

    bool isLinked(const N* n) const { return n->prev != nullptr || n->next != nullptr || n == m_head; }

    N* m_head;
    N* m_tail;
    int m_size;
    N* m_cursor;
};

#endif
