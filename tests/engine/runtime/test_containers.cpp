// The engine's containers: intrusive list, pointer array, hash map, pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hashmap.h"
#include "linklist.h"
#include "nodepool.h"
#include "ptrlist.h"

namespace {

// These tests check the containers through small types that embed their own link node, whose owner
// pointer leads back to the object. List, map and pool all chain objects through such nodes, so
// linking allocates nothing and a node can be in one chain at a time; several tests check how a
// second insertion is refused. The containers do not own what is linked, except the pool, which
// creates and destroys its objects in batches. Pointer list and hash functors are tested on their
// own, and the functors then drive the maps.
struct Item {
    explicit Item(int v = 0) : value(v), link(this) {}
    int value;
    LinkNode<Item> link;
};
typedef LinkList<LinkNode<Item> > ItemList;

// Walks with the cursor inside the list, so calling this in the middle of another walk on the same
// list would restart that walk.
std::vector<int> values(ItemList& list) {
    std::vector<int> out;
    list.foreachStart();
    while (LinkNode<Item>* n = list.getNext()) out.push_back(n->owner->value);
    return out;
}

// Runs f and returns what it printed on stdout.
template <class F>
std::string stdoutOf(F f) {
    // Captures the process's stdout, because addTail reports a refused node only by printing. The
    // flush moves text still in the stdio buffer into the capture.
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// ---- LinkList ----

TEST(LinkList, AddTailAddHeadAddBeforeKeepOrder) {
    Item a(1), b(2), c(3), d(4);
    ItemList list;
    list.addTail(&b.link);
    list.addHead(&a.link);
    list.addTail(&d.link);
    // Inserts c in front of d, between two linked nodes, so the links on both sides have to be
    // set.
    list.addBefore(&d.link, &c.link);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.size(), 4);
    Item z(0);
    list.addBefore(&a.link, &z.link);  // before the head: becomes the head
    EXPECT_EQ(list.readHead(), &z.link);
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(LinkList, RefusesNodeAlreadyLinked) {
    Item a(1), b(2);
    ItemList list;
    list.addTail(&a.link);
    // The sole node of the list: prev and next are null, but it is the head.
    EXPECT_EQ(stdoutOf([&] { list.addTail(&a.link); }), "could not add !\n");
    EXPECT_EQ(list.size(), 1);
    list.addTail(&b.link);
    // a now has only a next neighbour and b only a previous one, so both directions must be
    // examined to see that a node is linked.
    EXPECT_EQ(stdoutOf([&] { list.addTail(&a.link); }), "could not add !\n");
    EXPECT_EQ(stdoutOf([&] { list.addTail(&b.link); }), "could not add !\n");
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
}

// Unlike addTail, addHead prints nothing when it refuses, so the unchanged order is the only sign.
TEST(LinkList, AddHeadRefusesLinkedNodeSilently) {
    Item a(1), b(2);
    ItemList list;
    list.addTail(&a.link);
    list.addTail(&b.link);
    EXPECT_EQ(stdoutOf([&] { list.addHead(&b.link); }), "");
    EXPECT_EQ(stdoutOf([&] { list.addHead(&a.link); }), "");
    EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
}

TEST(LinkList, RefusesNodeLinkedInAnotherList) {
    Item a(1), b(2);
    ItemList one, two;
    one.addTail(&a.link);
    one.addTail(&b.link);
    EXPECT_EQ(stdoutOf([&] { two.addTail(&b.link); }), "could not add !\n");
    EXPECT_EQ(two.size(), 0);
    // The head of another list with no neighbours is not seen as linked:
    // only the own head counts.
}

TEST(LinkList, RemoveUnlinkedNodeChangesNothing) {
    Item a(1), b(2);
    ItemList list;
    list.addTail(&a.link);
    // b has null neighbours, just like the only node of a list; it must still not be taken for a
    // member.
    EXPECT_FALSE(list.remove(&b.link));
    EXPECT_EQ(list.size(), 1);
    EXPECT_TRUE(list.remove(&a.link));
    EXPECT_FALSE(list.remove(&a.link));
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.readHead(), nullptr);
}

TEST(LinkList, RemoveFixesHeadTailAndClearsNode) {
    Item a(1), b(2), c(3);
    ItemList list;
    list.addTail(&a.link);
    list.addTail(&b.link);
    list.addTail(&c.link);
    EXPECT_TRUE(list.remove(&b.link));
    EXPECT_EQ(b.link.prev, nullptr);
    EXPECT_EQ(b.link.next, nullptr);
    EXPECT_TRUE(list.remove(&c.link));  // the tail
    // Had the tail still pointed to c, b would hang on the removed node and a walk from a would
    // not reach it.
    list.addTail(&b.link);              // tail was fixed: b follows a
    EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
    EXPECT_TRUE(list.remove(&a.link));  // the head
    EXPECT_EQ(list.readHead(), &b.link);
    EXPECT_EQ(list.size(), 1);
}

// getHead takes the node out, while readHead only looks at it. A popped node must have its links
// cleared, or it would be refused when added again.
TEST(LinkList, GetHeadPopsAndClears) {
    Item a(1), b(2);
    ItemList list;
    EXPECT_EQ(list.getHead(), nullptr);
    list.addTail(&a.link);
    list.addTail(&b.link);
    EXPECT_EQ(list.getHead(), &a.link);
    EXPECT_EQ(a.link.next, nullptr);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.readHead(), &b.link);
    EXPECT_EQ(list.getHead(), &b.link);
    EXPECT_EQ(list.getHead(), nullptr);
    list.addTail(&a.link);  // popped nodes can be added again
    EXPECT_EQ(list.size(), 1);
}

TEST(LinkList, RemoveAllClearsEveryNode) {
    Item items[3] = {Item(1), Item(2), Item(3)};
    ItemList list;
    for (Item& i : items) list.addTail(&i.link);
    list.removeAll();
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.readHead(), nullptr);
    for (Item& i : items) {
        EXPECT_EQ(i.link.prev, nullptr);
        EXPECT_EQ(i.link.next, nullptr);
    }
    // A neighbour pointer left behind by removeAll would make this list refuse the node.
    ItemList other;
    for (Item& i : items) other.addTail(&i.link);
    EXPECT_EQ(other.size(), 3);
}

TEST(LinkList, IndexAndFind) {
    Item a(1), b(2), c(3);
    ItemList list;
    list.addTail(&a.link);
    list.addTail(&b.link);
    EXPECT_EQ(list[0], &a.link);
    EXPECT_EQ(list[1], &b.link);
    // An index equal to the size and a negative one both give null, so a caller can index without
    // checking the range first.
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(list[-1], nullptr);
    EXPECT_TRUE(list.find(&b.link));
    EXPECT_FALSE(list.find(&c.link));
}

// getNext moves the cursor on before it returns a node, so the node in hand can be removed. The
// walk removes 0, 2 and 4, the first and the last included, and still sees all five.
TEST(LinkList, RemovingNodeJustReturnedKeepsWalking) {
    Item items[5] = {Item(0), Item(1), Item(2), Item(3), Item(4)};
    ItemList list;
    for (Item& i : items) list.addTail(&i.link);
    std::vector<int> seen;
    list.foreachStart();
    while (LinkNode<Item>* n = list.getNext()) {
        seen.push_back(n->owner->value);
        if (n->owner->value % 2 == 0) list.remove(n);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
}

TEST(LinkList, RemovingCursorNodeEndsWalkWithoutReturningIt) {
    Item a(1), b(2), c(3);
    ItemList list;
    list.addTail(&a.link);
    list.addTail(&b.link);
    list.addTail(&c.link);
    list.foreachStart();
    // After this call the cursor already stands on b.
    EXPECT_EQ(list.getNext(), &a.link);
    list.remove(&b.link);  // the node the cursor would give next
    // b may be freed by its owner now: the walk must not hand it out.
    EXPECT_EQ(list.getNext(), nullptr);
}

TEST(LinkList, DestructorLeavesNodesAlone) {
    Item a(1), b(2);
    {
        ItemList list;
        list.addTail(&a.link);
        list.addTail(&b.link);
    }
    // The nodes still point to each other after the list is gone. Whoever wants to use them in
    // another list has to call removeAll first, since linked nodes are refused.
    EXPECT_EQ(a.link.next, &b.link);
    EXPECT_EQ(b.link.prev, &a.link);
}

// ---- PtrList ----

TEST(PtrList, GrowsByStepAndReusesFreedSlots) {
    // The values are never read; only the addresses serve as entries.
    int objs[70];
    PtrList<int> list(32);
    for (int i = 0; i < 32; i++) ASSERT_TRUE(list.add_to_tail(&objs[i]));
    EXPECT_EQ(list.size(), 32);
    list.add_to_tail(&objs[32]);  // 33rd: the array grows to 64 slots
    EXPECT_EQ(list.size(), 33);
    for (int i = 33; i < 64; i++) list.add_to_tail(&objs[i]);
    for (int i = 0; i < 64; i++) ASSERT_EQ(list[i], &objs[i]) << i;
    // Removals give slots back; adding as many again fits in 64 slots.
    for (int i = 0; i < 10; i++) list.get_tail();
    // The ten freed slots, 54 to 63, are filled again with objs[0] to objs[9], so the last slot
    // holds objs[9].
    for (int i = 0; i < 10; i++) list.add_to_tail(&objs[i]);
    EXPECT_EQ(list.size(), 64);
    EXPECT_EQ(list[63], &objs[9]);
}

TEST(PtrList, EmptyAndOutOfRangeGiveNull) {
    int x = 0;
    PtrList<int> list(32);
    EXPECT_EQ(list.get_tail(), nullptr);
    EXPECT_EQ(list.get_head(), nullptr);
    EXPECT_EQ(list[0], nullptr);
    list.add_to_tail(&x);
    EXPECT_EQ(list[1], nullptr);  // index equal to the size
    EXPECT_FALSE(list.remove_at(1));
    EXPECT_EQ(list.size(), 1);
}

TEST(PtrList, RemovalsMoveTheRestDown) {
    int o[5];
    // With two slots per step, five entries need 2, then 4, then 6 slots, and the earlier entries
    // must survive each growth.
    PtrList<int> list(2);  // small step: growth several times
    for (int& i : o) list.add_to_tail(&i);
    // get_head takes the entry out, so the rest moves down: o[1], o[2], o[3], o[4]. Index 1 is
    // then o[2], and removing o[4] as well leaves o[1] and o[3].
    EXPECT_EQ(list.get_head(), &o[0]);
    EXPECT_TRUE(list.remove_at(1));  // o[2]
    EXPECT_TRUE(list.remove(&o[4]));
    EXPECT_FALSE(list.remove(&o[4]));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], &o[1]);
    EXPECT_EQ(list[1], &o[3]);
    EXPECT_EQ(list.get_tail(), &o[3]);
    list.remove_all();
    EXPECT_EQ(list.size(), 0);
    list.add_to_tail(&o[0]);
    EXPECT_EQ(list[0], &o[0]);
}

TEST(PtrList, RemoveTakesFirstEqualSlot) {
    int a = 0, b = 0;
    PtrList<int> list(32);
    list.add_to_tail(&a);
    list.add_to_tail(&b);
    list.add_to_tail(&a);
    // Entries may repeat, and one call removes one slot: a, b, a becomes b, a.
    EXPECT_TRUE(list.remove(&a));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], &b);
    EXPECT_EQ(list[1], &a);
}

// ---- Hash functors ----

TEST(HashStringComputor, KnownValues) {
    // The hash starts at 0 and takes each byte as hash * 33 + byte, so "ab" gives 97 * 33 + 98 =
    // 3299. For the eight letters z the full sum is 5361932857040, of which the low 32 bits
    // remain. With signed characters the byte 0xff would count as -1.
    struct Case {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 33 + 98},
        {"\xff", 255},  // bytes are unsigned
        {"zzzzzzzz", 0x6c1a6ed0u},  // wraps in 32 bits
    };
    HashStringComputor c;
    for (const Case& k : cases) {
        EXPECT_EQ(c.hashCode(k.text), k.hash) << k.text;
        // Both argument types must hash alike; otherwise a key stored as a std::string could not
        // be found through a literal.
        EXPECT_EQ(c.hashCode(std::string(k.text)), k.hash) << k.text;
    }
    EXPECT_TRUE(c.equal("/play", std::string("/play")));
    EXPECT_FALSE(c.equal("/play", "/pla"));
}

// The hash drops bit 31 and the port, so 0x8100007f and 0x0100007f land together. Equality must
// therefore compare the full address and port, or different peers would be taken for one.
TEST(HashPeerAddressComputor, Bit31AndPortDoNotChangeBucket) {
    HashPeerAddressComputor c;
    _PeerAddress a = {0x0100007fu, 1000};
    _PeerAddress b = {0x8100007fu, 1000};
    _PeerAddress p = {0x0100007fu, 2000};
    EXPECT_EQ(c.hashCode(a), 0x0100007fu);
    EXPECT_EQ(c.hashCode(b), c.hashCode(a));
    EXPECT_EQ(c.hashCode(p), c.hashCode(a));
    EXPECT_FALSE(c.equal(a, b));
    EXPECT_FALSE(c.equal(a, p));
    _PeerAddress same = {0x0100007fu, 1000};
    EXPECT_TRUE(c.equal(a, same));
}

// ---- HashMap ----

struct Peer {
    explicit Peer(uint32_t ip = 0, uint16_t port = 0, int v = 0) : address{ip, port}, value(v), link(this) {}
    // put picks the bucket from this key, so the address must not change while the Peer is in a
    // map, or lookups would search another bucket.
    const _PeerAddress& hashKey() const { return address; }
    _PeerAddress address;
    int value;
    LinkNode<Peer> link;
};
typedef HashMap<_PeerAddress, LinkNode<Peer>, HashPeerAddressComputor> PeerMap;

struct Action {
    explicit Action(const char* p) : path(p), link(this) {}
    const std::string& hashKey() const { return path; }
    std::string path;
    LinkNode<Action> link;
};
typedef HashMap<std::string, LinkNode<Action>, HashStringComputor> ActionMap;

TEST(HashMap, EqualKeysGetFindsFirstRemoveTakesFirst) {
    PeerMap map(1024);
    Peer first(0x0100007f, 80, 1), second(0x0100007f, 80, 2);
    EXPECT_TRUE(map.put(first.address, &first.link));
    // put does not replace an entry with an equal key. The second is hidden behind the first until
    // the first is removed.
    EXPECT_TRUE(map.put(second.address, &second.link));
    EXPECT_EQ(map.size(), 2);
    LinkNode<Peer>* n = nullptr;
    ASSERT_TRUE(map.get(first.address, n));
    EXPECT_EQ(n, &first.link);
    LinkNode<Peer>* removed = nullptr;
    ASSERT_TRUE(map.remove(first.address, &removed));
    EXPECT_EQ(removed, &first.link);
    ASSERT_TRUE(map.get(first.address, n));
    EXPECT_EQ(n, &second.link);
    EXPECT_TRUE(map.remove(first.address, nullptr));  // out may be null
    EXPECT_FALSE(map.get(first.address, n));
    EXPECT_FALSE(map.remove(first.address, nullptr));
    EXPECT_EQ(map.size(), 0);
}

TEST(HashMap, SameBucketKeysStayDistinct) {
    PeerMap map(1024);
    Peer a(0x0100007f, 80, 1), highBit(0x8100007f, 80, 2), otherPort(0x0100007f, 81, 3);
    // Asserts the collisions first; without a shared bucket the lookups below would not test the
    // comparison of keys.
    ASSERT_EQ(map.bucketIndex(a.address), map.bucketIndex(highBit.address));
    ASSERT_EQ(map.bucketIndex(a.address), map.bucketIndex(otherPort.address));
    map.put(a.address, &a.link);
    map.put(highBit.address, &highBit.link);
    map.put(otherPort.address, &otherPort.link);
    for (Peer* p : {&a, &highBit, &otherPort}) {
        LinkNode<Peer>* n = nullptr;
        ASSERT_TRUE(map.get(p->address, n));
        EXPECT_EQ(n->owner->value, p->value);
    }
}

TEST(HashMap, RefusesLinkedNodeAndKeepsCount) {
    PeerMap map(16);
    Peer a(0x0100007f, 80, 1);
    EXPECT_TRUE(map.put(a.address, &a.link));
    // The refusal comes from the bucket's list, which prints the message; the map must pass it on
    // as false and leave its count alone.
    std::string out = stdoutOf([&] { EXPECT_FALSE(map.put(a.address, &a.link)); });
    EXPECT_EQ(out, "could not add !\n");
    EXPECT_EQ(map.size(), 1);
}

TEST(HashMap, StringKeysAndFastRemove) {
    ActionMap map(1024);
    Action play("/play"), stop("/stop");
    map.put(play.path, &play.link);
    map.put(stop.path, &stop.link);
    LinkNode<Action>* n = nullptr;
    ASSERT_TRUE(map.get("/stop", n));
    EXPECT_EQ(n->owner, &stop);
    EXPECT_FALSE(map.get("/sto", n));
    // The caller already holds the node, so the key serves only to find the bucket. A node no
    // longer linked there gives false and the count stays.
    EXPECT_TRUE(map.fastRemove(play.path, &play.link));
    EXPECT_FALSE(map.fastRemove(play.path, &play.link));  // no longer linked
    EXPECT_EQ(map.size(), 1);
    EXPECT_FALSE(map.get("/play", n));
}

TEST(HashMap, IterationVisitsBucketByBucketInInsertionOrder) {
    PeerMap map(4);  // bucket = ip % 4 for small addresses
    // The third argument is the insertion number. Bucket 1 gets 1, 2 and 4, bucket 2 gets 3,
    // bucket 3 gets 0 and 5, and bucket 0 stays empty and is skipped, which gives the expected
    // order.
    Peer p[6] = {Peer(3, 0, 0), Peer(1, 0, 1), Peer(1, 1, 2), Peer(6, 0, 3), Peer(1, 2, 4), Peer(7, 0, 5)};
    for (Peer& x : p) map.put(x.address, &x.link);
    std::vector<int> seen;
    map.foreachStart();
    LinkNode<Peer>* n = nullptr;
    while (map.getNext(n)) seen.push_back(n->owner->value);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 3, 0, 5}));
    EXPECT_FALSE(map.getNext(n));  // stays at the end
}

TEST(HashMap, IterationOfEmptyMapAndBeforeStart) {
    PeerMap map(8);
    LinkNode<Peer>* n = nullptr;
    EXPECT_FALSE(map.getNext(n));  // no foreachStart yet
    map.foreachStart();
    EXPECT_FALSE(map.getNext(n));
}

TEST(HashMap, ClearUnlinksEveryEntry) {
    PeerMap map(8);
    Peer a(1, 0, 1), b(2, 0, 2);
    map.put(a.address, &a.link);
    map.put(b.address, &b.link);
    map.clear();
    EXPECT_EQ(map.size(), 0);
    LinkNode<Peer>* n = nullptr;
    EXPECT_FALSE(map.get(a.address, n));
    // put refuses linked nodes, so its success shows that clear unlinked the entry and did not
    // just empty the buckets.
    EXPECT_TRUE(map.put(a.address, &a.link));  // cleared nodes are unlinked
}

// ---- NodePool ----

struct Pooled {
    Pooled() : link(this) { constructed++; }
    ~Pooled() { destroyed++; }
    // Makes the object large enough that a batch of 4096 / sizeof(Pooled) stays small.
    char payload[100];
    int mark = 0;
    LinkNode<Pooled> link;
    static int constructed;
    static int destroyed;
};
int Pooled::constructed = 0;
int Pooled::destroyed = 0;

TEST(NodePool, FreshPoolAllocatesOneBatchAndGivesItsFirstObject) {
    // The counters are static and shared by the tests that use Pooled, so they start again from
    // zero here.
    Pooled::constructed = Pooled::destroyed = 0;
    {
        NodePool<Pooled> pool;
        EXPECT_EQ(pool.batch(), (int)(4096 / sizeof(Pooled)));
        EXPECT_EQ(Pooled::constructed, 0);  // nothing before the first getNode
        Pooled* first = pool.getNode();
        EXPECT_EQ(Pooled::constructed, pool.batch());
        EXPECT_EQ(pool.blockCount(), 1);
        EXPECT_EQ(pool.freeCount(), pool.batch() - 1);
        Pooled* second = pool.getNode();
        EXPECT_EQ(second, first + 1);  // array order
    }
    // The pool owns its objects even while they are handed out. Callers must not delete them, and
    // must not use them after the pool is gone.
    EXPECT_EQ(Pooled::destroyed, Pooled::constructed);  // handed-out ones too
}

TEST(NodePool, PutThenGetIsFirstInFirstOut) {
    NodePool<Pooled> pool;
    std::vector<Pooled*> all;
    // Empties the free list first, so that it holds just the two objects put back below and their
    // order can be seen.
    for (int i = 0; i < pool.batch(); i++) all.push_back(pool.getNode());
    EXPECT_EQ(pool.freeCount(), 0);
    all[5]->mark = 55;
    pool.putNode(all[5]);
    pool.putNode(all[2]);
    Pooled* a = pool.getNode();
    EXPECT_EQ(a, all[5]);
    // The pool does not construct an object again when reusing it, so whoever takes one must reset
    // its fields.
    EXPECT_EQ(a->mark, 55);  // not reset
    EXPECT_EQ(pool.getNode(), all[2]);
    Pooled* fresh = pool.getNode();  // free list empty: a second batch
    EXPECT_EQ(pool.blockCount(), 2);
    for (Pooled* p : all) EXPECT_NE(fresh, p);
}

TEST(NodePool, RefusesObjectStillLinkedElsewhere) {
    NodePool<Pooled> pool;
    Pooled* a = pool.getNode();
    Pooled* b = pool.getNode();
    LinkList<LinkNode<Pooled> > inUse;
    // a goes in first so that b has a neighbour. As the only node of a foreign list, b would have
    // null links and would not be recognised as linked.
    inUse.addTail(&a->link);
    inUse.addTail(&b->link);
    int before = pool.freeCount();
    EXPECT_EQ(stdoutOf([&] { pool.putNode(b); }), "could not add !\n");
    EXPECT_EQ(pool.freeCount(), before);
    // The pool chains free objects through the same link member, so an object must leave its list
    // before it goes back.
    inUse.remove(&b->link);
    pool.putNode(b);
    EXPECT_EQ(pool.freeCount(), before + 1);
    inUse.removeAll();
}

// At namespace scope because a destructor has no other way to report, and because the pool's own
// destructor still appends to it when the test ends.
std::vector<int> destroyOrder;
struct Tracked {
    Tracked() : link(this) { id = next++; }
    ~Tracked() { destroyOrder.push_back(id); }
    int id;
    // The padding leaves room for at most four objects in a batch, but the test needs more than
    // one to see an order.
    char pad[1000];
    LinkNode<Tracked> link;
    static int next;
};
int Tracked::next = 0;

TEST(NodePool, ClearDestroysInReverseOrderAndPoolIsReusable) {
    std::vector<int>& order = destroyOrder;
    order.clear();
    // Ids restart at 0, so an id equals the object's position in the first batch.
    Tracked::next = 0;
    NodePool<Tracked> pool;
    ASSERT_EQ(pool.batch(), (int)(4096 / sizeof(Tracked)));
    ASSERT_GT(pool.batch(), 1);
    // The result can be dropped: the call only makes the pool allocate, and clear destroys the
    // object along with its batch.
    pool.getNode();
    pool.clear();
    std::vector<int> reverse;
    // A batch of three is expected to be destroyed as 2, 1, 0, the order in which delete[] takes
    // an array down.
    for (int i = pool.batch() - 1; i >= 0; i--) reverse.push_back(i);
    EXPECT_EQ(order, reverse);
    EXPECT_EQ(pool.blockCount(), 0);
    EXPECT_EQ(pool.freeCount(), 0);
    // After clear the pool has no blocks, so this call has to allocate a new batch.
    EXPECT_NE(pool.getNode(), nullptr);
}

}  // namespace
