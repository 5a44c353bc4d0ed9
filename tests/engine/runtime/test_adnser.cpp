// The asynchronous resolver and its process-wide cache, against a real
// dnsmasq and against a hostile name server answering canned bytes. Every
// name server is on a loopback address of this process; the names are
// under "test" and are never sent anywhere else.
#include <gtest/gtest.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "needs.h"
#include "adnser.h"
#include "clientpeers.h"
#include "dnswire.h"

namespace {

// These tests put ADnser resolvers on a loop thread and check what they report and what they leave
// in the cache and the pending table, which all resolvers of the process share. A test calls
// resolve, which runs on the loop thread; the recorder stores each report under its lock and the
// test thread polls for it. One fixture asks a real dnsmasq, the other a peer that sends prepared
// bytes or holds its answers until the test releases them. Resolvers are made, used and deleted on
// the loop thread, and the cache is cleared before and after a test so that no answer leaks into
// the next one.
class Recorder : public ADnsCallback {
public:
    struct Result {
        std::string name;
        bool ok;
        std::string ip;
        bool sync;  // reported from inside resolve
    };

    // A null name or address is stored as an empty string, because building a std::string from
    // null is undefined.
    void onResolved(const char* name, bool ok, const char* ipText) override {
        std::lock_guard<std::mutex> g(mu_);
        results_.push_back({name != nullptr ? name : "", ok, ipText != nullptr ? ipText : "", inResolve});
    }
    size_t count() {
        std::lock_guard<std::mutex> g(mu_);
        return results_.size();
    }
    // Returns a copy, so the caller can read it without the lock while later reports make the
    // vector grow.
    Result at(size_t i) {
        std::lock_guard<std::mutex> g(mu_);
        return results_.at(i);
    }

    // Set and cleared by ResolverTest::resolve around the call, so a callback that finds it true
    // was made before resolve returned.
    bool inResolve = false;  // loop thread only

private:
    std::mutex mu_;
    std::vector<Result> results_;
};

class ResolverTest : public ::testing::Test {
protected:
    // The order matters: the name server list and an empty cache must be in place before the
    // resolvers exist, and the loop must run before a closure can create them. started_ is set
    // last, so it tells TearDown and derived fixtures that every step worked.
    void SetUp() override {
        address_ = pickNameServerAddress();
        TAVIK_NEED(!address_.empty(), "root inside scripts/netns, for a name server on port 53");
        resolv_.reset(new ResolverFile({address_}));
        ADnser::clearCache();
        ASSERT_TRUE(looper_.startLooper());
        ASSERT_TRUE(looper_.run([&] {
            dns_ = new ADnser(&looper_);
            dns2_ = new ADnser(&looper_);
        }));
        started_ = true;
    }
    // gtest calls TearDown even when SetUp failed or skipped, hence the check of started_. The
    // resolvers are deleted in a closure, which needs the loop still running, so stopLooper comes
    // after it.
    void TearDown() override {
        if (!started_) return;
        looper_.run([&] {
            delete dns_;
            delete dns2_;
        });
        looper_.stopLooper();
        ADnser::clearCache();
    }

    // An answer known at once is already recorded when this returns, so tests of that path check
    // the count without waiting. A failed ASSERT leaves only this helper, not the calling test.
    void resolve(ADnser* d, Recorder* rec, const std::string& name) {
        ASSERT_TRUE(looper_.run([&] {
            rec->inResolve = true;
            d->resolve(name.c_str(), rec, ADnser::QTYPE_A, nullptr);
            rec->inResolve = false;
        }));
    }
    // The n-th result (counted from 1), after waiting for it.
    Recorder::Result result(Recorder* rec, size_t n) {
        // A time-out is recorded as a failure but does not end the test, so the next line returns
        // a failed placeholder; at() would throw for the missing element.
        EXPECT_TRUE(waitUntil([&] { return rec->count() >= n; })) << "no answer reported";
        if (rec->count() < n) return {"", false, "", false};
        return rec->at(n - 1);
    }
    int pendingRefs(const std::string& name) {
        // If the closure does not run, -1 remains, which matches none of the counts the tests
        // expect.
        int refs = -1;
        looper_.run([&] { refs = ADnser::pendingRefs(name.c_str(), ADnser::QTYPE_A); });
        return refs;
    }

    std::string address_;
    std::unique_ptr<ResolverFile> resolv_;
    ClientLooper looper_;
    ADnser* dns_ = nullptr;
    ADnser* dns2_ = nullptr;
    Recorder rec_;
    Recorder rec2_;
    bool started_ = false;
};

// ---- against dnsmasq ----

class ResolverDnsmasqTest : public ResolverTest {
protected:
    void SetUp() override {
        ResolverTest::SetUp();
        // A fatal failure or skip in the base SetUp returns only from that function, so this one
        // has to stop by itself.
        if (!started_) return;
        TAVIK_NEED(haveSystemProgram("dnsmasq"), "dnsmasq");
        // The last field of short.test is its TTL of 1 second, which lets the expiry test finish
        // quickly. alias.test has no address of its own, only a CNAME to a.test.
        ASSERT_TRUE(dnsmasq_.start(address_, {
                                                 "--host-record=a.test,127.0.10.1",
                                                 "--host-record=short.test,127.0.10.2,1",
                                                 "--cname=alias.test,a.test",
                                             }))
            << "dnsmasq did not start on " << address_;
    }
    Dnsmasq dnsmasq_;
};

TEST_F(ResolverDnsmasqTest, FindsAddressOfHostRecord) {
    resolve(dns_, &rec_, "a.test");
    Recorder::Result r = result(&rec_, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "127.0.10.1");
    EXPECT_EQ(r.name, "a.test");
    // The cache was cleared in SetUp, so the answer has to come over the network, after resolve
    // has returned.
    EXPECT_FALSE(r.sync);
}

// The answer holds a CNAME record besides the A record, and the A record belongs to a.test, not to
// the name asked for. The resolver must get past the first to reach the address.
TEST_F(ResolverDnsmasqTest, FollowsCnameToAddress) {
    resolve(dns_, &rec_, "alias.test");
    Recorder::Result r = result(&rec_, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "127.0.10.1");
}

TEST_F(ResolverDnsmasqTest, CachedAnswerServesNameInOtherLetterCaseAtOnce) {
    resolve(dns_, &rec_, "a.test");
    ASSERT_TRUE(result(&rec_, 1).ok);
    int64_t expiry = ADnser::cacheExpiry("a.test", ADnser::QTYPE_A);
    // The clock is read after the answer was stored, so expiry cannot exceed now + 300; the lower
    // bound allows two seconds of delay. Stored at 1000, the entry expires at 1300; with now at
    // 1001 the accepted range is 1299 to 1301.
    int64_t now = (int64_t)time(nullptr);
    EXPECT_GE(expiry, now + 298);  // dnsmasq's local TTL of 300 s
    EXPECT_LE(expiry, now + 300);

    // A second resolver asks, which shows that the cache is shared and not kept per resolver. The
    // count is checked without waiting, since a cached answer is reported from inside resolve.
    resolve(dns2_, &rec2_, "A.TEST");
    ASSERT_EQ(rec2_.count(), 1u);
    Recorder::Result r = rec2_.at(0);
    EXPECT_TRUE(r.sync);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "127.0.10.1");
}

TEST_F(ResolverDnsmasqTest, ShortTtlExpiresAndIsAskedAgain) {
    resolve(dns_, &rec_, "short.test");
    ASSERT_TRUE(result(&rec_, 1).ok);
    int64_t expiry = ADnser::cacheExpiry("short.test", ADnser::QTYPE_A);
    // A missing entry gives -1, and with that the wait for expiry below would end at once and
    // prove nothing.
    ASSERT_GT(expiry, 0);

    resolve(dns_, &rec_, "short.test");
    ASSERT_EQ(rec_.count(), 2u);
    EXPECT_TRUE(rec_.at(1).sync) << "within its TTL the answer comes from the cache";

    // Waits until the clock is strictly past the expiry second, so the result does not depend on
    // how an entry is treated during its last second.
    ASSERT_TRUE(waitUntil([&] { return (int64_t)time(nullptr) > expiry; }));
    resolve(dns_, &rec_, "short.test");
    Recorder::Result r = result(&rec_, 3);
    EXPECT_FALSE(r.sync) << "an expired answer must be asked for again";
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "127.0.10.2");
}

TEST_F(ResolverDnsmasqTest, NonexistentNameFails) {
    resolve(dns_, &rec_, "nonexistent.test");
    Recorder::Result r = result(&rec_, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.sync);
    // A failure leaves no cache entry, and the pending entry must be released just as after a
    // success.
    EXPECT_EQ(ADnser::cacheExpiry("nonexistent.test", ADnser::QTYPE_A), -1);
    EXPECT_EQ(pendingRefs("nonexistent.test"), 0);
}

TEST_F(ResolverDnsmasqTest, NameOf64CharactersFailsAtOnce) {
    // 59 + 5 = 64 characters. The first label stays under the DNS limit of 63, so it is the length
    // of the whole name that is refused here.
    std::string name(59, 'x');
    name += ".test";  // 64 characters
    resolve(dns_, &rec_, name);
    ASSERT_EQ(rec_.count(), 1u);
    EXPECT_FALSE(rec_.at(0).ok);
    EXPECT_TRUE(rec_.at(0).sync);
}

TEST_F(ResolverDnsmasqTest, NoNameServerFailsAtOnce) {
    // dns_ was created while the list still named a server. Expecting an immediate failure means
    // that the list in force when resolve is called decides.
    ResolverFile empty({});
    resolve(dns_, &rec_, "a.test");
    ASSERT_EQ(rec_.count(), 1u);
    EXPECT_FALSE(rec_.at(0).ok);
    EXPECT_TRUE(rec_.at(0).sync);
    EXPECT_EQ(pendingRefs("a.test"), 0);
}

// ---- against a hostile name server ----

std::vector<uint8_t> goodAnswer(const std::vector<uint8_t>& q, uint32_t ttl, uint8_t last) {
    std::string name;
    int type = 0;
    int end = 0;
    // A datagram that is not a plain one-question query gets an empty answer.
    if (!dnsReadQuery(q.data(), (int)q.size(), &name, &type, &end)) return {};
    DnsWire w;
    // The question starts right after the 12-byte header, so the pointer to 12 reuses its name for
    // the record. For "case0.test" that makes 12 bytes of header, 16 of question and 16 of record,
    // 44 in all, with the address in the last four.
    w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(name, type).ptr(12).a(ttl, 127, 0, 99, last);
    return w.b;
}

// The result of dnsReadQuery is ignored: for a malformed query this returns an empty name or the
// labels read so far.
std::string queryName(const std::vector<uint8_t>& q) {
    std::string name;
    int type = 0;
    int end = 0;
    dnsReadQuery(q.data(), (int)q.size(), &name, &type, &end);
    return name;
}

// The datagram is built by a function because the id and the name to imitate are known only once
// the query has arrived.
struct HostileCase {
    const char* what;
    // The bad datagram for a query; its A records, when any, say 6.6.6.6.
    std::function<HostileDnsPeer::Reply(const std::vector<uint8_t>& q)> bad;
};

// The false means that the reply leaves from the port that was asked; the last case below sets
// true.
HostileDnsPeer::Reply plain(const DnsWire& w) { return {w.b, false}; }

// A case's position is part of the protocol with the test: case i is asked for as "case<i>.test".
// Most cases have a single defect, so that no other check can reject the datagram in place of the
// one meant.
std::vector<HostileCase> hostileCases() {
    return {
        {"id in network order",
         [](const std::vector<uint8_t>& q) {
             // Swapped bytes; equal bytes would swap into the same id.
             uint8_t hi = q[0] == q[1] ? (uint8_t)(q[1] ^ 1) : q[1];
             DnsWire w;
             // Id bytes 12 34 go back as 34 12. For 12 12 a plain swap would give the correct id,
             // so the first byte becomes 13.
             w.header(hi, q[0], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"other id",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // XOR with a nonzero value changes the byte whatever it was, so the id can never
             // match by chance.
             w.header((uint8_t)(q[0] ^ 0x5a), q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"other name",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // The id is right and only the question differs; the record's pointer leads to
             // evil.test too.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question("evil.test").ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"name with a suffix",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // The asked name is a true prefix of this one, so a comparison that stops at the end
             // of the asked name would accept it.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q) + ".evil").ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"truncated in the A record",
         [](const std::vector<uint8_t>& q) {
             std::vector<uint8_t> b = goodAnswer(q, 60, 1);
             // Removes the last two bytes of the address while the record still claims four.
             b.resize(b.size() - 2);
             return HostileDnsPeer::Reply{b, false};
         }},
        {"truncated in the question",
         [](const std::vector<uint8_t>& q) {
             std::vector<uint8_t> b = goodAnswer(q, 60, 1);
             // Keeps the header and five bytes: the length byte 5 of "case5" and the letters
             // "case", so the message ends inside the first label.
             b.resize(17);
             return HostileDnsPeer::Reply{b, false};
         }},
        {"compression loop",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // The pointer at offset 12 points to offset 12, itself. A reader that follows
             // pointers without a limit would never finish.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).ptr(12).u16(1).u16(1).ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"pointer out of the message",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // 0x3fff is the largest offset a pointer can hold, 16383, while the whole message has
             // 34 bytes.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).ptr(0x3fff).u16(1).u16(1).ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"A record of 5 bytes",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // The five bytes are really there, so the record fits in the message and only the
             // size required of an A record is broken.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).rr(1, 1, 60, 5);
             w.u8(6).u8(6).u8(6).u8(6).u8(6);
             return plain(w);
         }},
        {"A record of 3 bytes",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).rr(1, 1, 60, 3);
             w.u8(6).u8(6).u8(6);
             return plain(w);
         }},
        {"data length past the end",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // Four address bytes follow, so the record looks usable unless the claimed 900 bytes
             // are compared with what is left of the message.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).rr(1, 1, 60, 900);
             w.u8(6).u8(6).u8(6).u8(6);
             return plain(w);
         }},
        {"SOA instead of A",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // Four bytes of data, as an address would have; only the record type tells that they
             // are not one.
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).rr(6, 1, 60, 4).u32(0x06060606);
             return plain(w);
         }},
        {"not a response",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             // The response bit is clear in these flags, so the datagram is marked as a query
             // although it carries an answer.
             w.header(q[0], q[1], 0x0100, 1, 1).question(queryName(q)).ptr(12).a(60, 6, 6, 6, 6);
             return plain(w);
         }},
        {"14 bytes",
         [](const std::vector<uint8_t>& q) {
             std::vector<uint8_t> b = goodAnswer(q, 60, 1);
             // Keeps the header and the first two bytes of the question, too little for even one
             // label.
             b.resize(14);
             return HostileDnsPeer::Reply{b, false};
         }},
        {"from another port",
         [](const std::vector<uint8_t>& q) {
             DnsWire w;
             w.header(q[0], q[1], kDnsFlagsAnswer, 1, 1).question(queryName(q)).ptr(12).a(60, 6, 6, 6, 6);
             // The bytes are a correct answer to the query; only the sending port is wrong.
             return HostileDnsPeer::Reply{w.b, true};
         }},
    };
}

class ResolverHostileTest : public ResolverTest {
protected:
    void startPeer(HostileDnsPeer::Responder responder) {
        ASSERT_TRUE(peer_.start(address_, responder)) << "cannot bind " << address_ << ":53";
    }
    // Answers nothing: the test answers the queries itself.
    void startHoldingPeer() {
        // The queries are still recorded, and a test replies to one by its index with
        // peer_.answer.
        startPeer([](const std::vector<uint8_t>&) { return std::vector<HostileDnsPeer::Reply>(); });
    }
    HostileDnsPeer peer_;
};

// Each bad datagram is skipped; the good answer after it is the one taken.
TEST_F(ResolverHostileTest, BadAnswersAreSkippedAndTheGoodOneTaken) {
    std::vector<HostileCase> cases = hostileCases();
    startPeer([&](const std::vector<uint8_t>& q) {
        std::string name = queryName(q);
        // Skips the four letters of "case"; atoi stops at the dot, so "case12.test" gives 12.
        size_t i = (size_t)atoi(name.c_str() + 4);  // "case<i>.test"
        // The bad datagram goes out first. If the resolver took it or gave up on it, the good one
        // behind it would come too late and the checks below would fail.
        return std::vector<HostileDnsPeer::Reply>{cases.at(i).bad(q), {goodAnswer(q, 60, 1), false}};
    });
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        resolve(dns_, &rec_, "case" + std::to_string(i) + ".test");
        // rec_ keeps the results of all rounds, so round i waits for result i + 1.
        Recorder::Result r = result(&rec_, i + 1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.ip, "127.0.99.1");
        // Starts as true so that a closure that never ran fails the check. By the time it runs on
        // the loop thread, the callback has returned.
        bool querying = true;
        looper_.run([&] { querying = dns_->isQuerying(); });
        EXPECT_FALSE(querying);
    }
}

TEST_F(ResolverHostileTest, HugeTtlIsCappedAtOneDay) {
    startPeer([](const std::vector<uint8_t>& q) {
        // The largest TTL with the top bit clear, about 68 years in seconds.
        return std::vector<HostileDnsPeer::Reply>{{goodAnswer(q, 0x7fffffffu, 2), false}};
    });
    resolve(dns_, &rec_, "huge.test");
    ASSERT_TRUE(result(&rec_, 1).ok);
    int64_t now = (int64_t)time(nullptr);
    int64_t expiry = ADnser::cacheExpiry("huge.test", ADnser::QTYPE_A);
    EXPECT_LE(expiry, now + 86400);
    EXPECT_GE(expiry, now + 86400 - 2);
}

TEST_F(ResolverHostileTest, TtlWithTopBitSetCountsAsZero) {
    startPeer([](const std::vector<uint8_t>& q) {
        return std::vector<HostileDnsPeer::Reply>{{goodAnswer(q, 0x80000001u, 3), false}};
    });
    resolve(dns_, &rec_, "negative.test");
    ASSERT_TRUE(result(&rec_, 1).ok);
    // Read as unsigned, this TTL would put the expiry decades ahead. The check also holds when
    // nothing was cached, since that gives -1.
    EXPECT_LE(ADnser::cacheExpiry("negative.test", ADnser::QTYPE_A), (int64_t)time(nullptr));
}

TEST_F(ResolverHostileTest, EachQueryDrawsARandomIdWrittenLeastSignificantByteFirst) {
    startHoldingPeer();
    const int kQueries = 8;
    for (int i = 0; i < kQueries; i++) {
        resolve(dns_, &rec_, "id" + std::to_string(i) + ".test");
        // Waits for each query before the next, so that the recorded order is the order of asking.
        ASSERT_TRUE(waitUntil([&] { return (int)peer_.queries().size() == i + 1; }));
    }
    std::vector<int> ids;
    for (const HostileDnsPeer::Query& q : peer_.queries()) ids.push_back(q.bytes[0] | (q.bytes[1] << 8));
    bool counting = true;  // a counter gives id, id+1, id+2...
    bool same = true;
    for (int i = 1; i < kQueries; i++) {
        // The mask lets a counter wrap: 65535 is followed by 0. Eight random ids that are all
        // equal or all consecutive are too unlikely to matter.
        counting = counting && ids[i] == ((ids[i - 1] + 1) & 0xffff);
        same = same && ids[i] == ids[0];
    }
    EXPECT_FALSE(counting);
    EXPECT_FALSE(same);

    // The last query is still under way: an answer echoing its id bytes
    // as they came is taken.
    peer_.answer(kQueries - 1, goodAnswer(peer_.queries().back().bytes, 60, 4));
    // The first seven queries were given up for the next name and reported nothing, so the answer
    // to the last is result 1.
    Recorder::Result r = result(&rec_, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.name, "id7.test");
}

TEST_F(ResolverHostileTest, AskingAgainResendsUnderTheSameIdAndTakesEitherAnswer) {
    startHoldingPeer();
    resolve(dns_, &rec_, "again.test");
    resolve(dns_, &rec_, "again.test");
    ASSERT_TRUE(waitUntil([&] { return peer_.queries().size() == 2; }));
    std::vector<HostileDnsPeer::Query> q = peer_.queries();
    // The whole datagram is equal, id included, which is why an answer to either copy matches. The
    // pending entry counts resolvers, not questions, so it stays at 1.
    EXPECT_EQ(q[0].bytes, q[1].bytes);
    EXPECT_EQ(pendingRefs("again.test"), 1);
    peer_.answer(0, goodAnswer(q[0].bytes, 60, 5));
    Recorder::Result r = result(&rec_, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "127.0.99.5");
}

TEST_F(ResolverHostileTest, TwoResolversShareOnePendingEntryAndBothSucceed) {
    startHoldingPeer();
    resolve(dns_, &rec_, "shared.test");
    resolve(dns2_, &rec2_, "shared.test");
    ASSERT_TRUE(waitUntil([&] { return peer_.queries().size() == 2; }));
    EXPECT_EQ(pendingRefs("shared.test"), 2);

    std::vector<HostileDnsPeer::Query> q = peer_.queries();
    peer_.answer(0, goodAnswer(q[0].bytes, 60, 6));
    EXPECT_TRUE(result(&rec_, 1).ok);
    // The first answer removes the whole entry, although the second resolver is still waiting for
    // its own.
    EXPECT_EQ(pendingRefs("shared.test"), 0);
    EXPECT_GT(ADnser::cacheExpiry("shared.test", ADnser::QTYPE_A), 0);

    // The second resolver's own answer refreshes the entry.
    peer_.answer(1, goodAnswer(q[1].bytes, 600, 7));
    Recorder::Result r = result(&rec2_, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ip, "127.0.99.7");
    // The first answer's TTL of 60 could not reach this bound, so the entry must have been
    // replaced by the second answer with its 600.
    EXPECT_GE(ADnser::cacheExpiry("shared.test", ADnser::QTYPE_A), (int64_t)time(nullptr) + 590);
}

TEST_F(ResolverHostileTest, AnotherNameGivesUpTheFirstQuery) {
    startHoldingPeer();
    resolve(dns_, &rec_, "first.test");
    ASSERT_TRUE(waitUntil([&] { return peer_.queries().size() == 1; }));
    resolve(dns_, &rec_, "second.test");
    ASSERT_TRUE(waitUntil([&] { return peer_.queries().size() == 2; }));
    // A resolver has one query under way at a time: asking for another name drops its share in the
    // old entry before the old answer arrives.
    EXPECT_EQ(pendingRefs("first.test"), 0);
    EXPECT_EQ(pendingRefs("second.test"), 1);

    std::vector<HostileDnsPeer::Query> q = peer_.queries();
    peer_.answer(0, goodAnswer(q[0].bytes, 60, 8));  // stale: skipped
    peer_.answer(1, goodAnswer(q[1].bytes, 60, 9));
    Recorder::Result r = result(&rec_, 1);
    // This is the first result recorded, so the dropped query was not reported, not even as a
    // failure. Its late answer is not cached either.
    EXPECT_EQ(r.name, "second.test");
    EXPECT_EQ(r.ip, "127.0.99.9");
    EXPECT_EQ(ADnser::cacheExpiry("first.test", ADnser::QTYPE_A), -1);
}

TEST_F(ResolverHostileTest, CancelReleasesThePendingEntry) {
    startHoldingPeer();
    resolve(dns_, &rec_, "cancel.test");
    EXPECT_EQ(pendingRefs("cancel.test"), 1);
    bool querying = true;
    // Both calls share one closure, so nothing else on the loop can come between cancel and the
    // check.
    looper_.run([&] {
        dns_->cancel();
        querying = dns_->isQuerying();
    });
    EXPECT_EQ(pendingRefs("cancel.test"), 0);
    EXPECT_FALSE(querying);
}

}  // namespace
