// DNS query writing and answer reading, on hand-written datagrams.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "dnsmessage.h"
#include "dnswire.h"

namespace {

// Checks the DNS message code in both directions: the bytes a query is written as, and what the
// parser makes of answers built byte by byte with DnsWire. Most answers come from a helper that
// writes a header and a matching question, then lets a lambda append records; cases that need
// another header or question build the message themselves. A second helper parses the bytes
// against the fixed id and name. Refusals are tested as closely as successes: wrong questions, bad
// lengths, cut messages and pointer loops must all end in REJECTED.
const uint16_t kId = 0x1234;  // travels as 0x34 0x12
const char* const kName = "www.example.test";

// A well-formed answer: header, question, then what `records` adds.
DnsWire answer(int an, const std::function<void(DnsWire&)>& records, int flags = kDnsFlagsAnswer, int qtype = 1) {
    // The count `an` goes into the header as given and is not checked against what `records`
    // appends, so a case can announce more records than it holds.
    DnsWire w;
    w.header(0x34, 0x12, flags, 1, an).question(kName, qtype);
    // With kName the question takes 18 bytes of name and 4 of type and class after the 12-byte
    // header, so records start at offset 34.
    records(w);
    return w;
}

DnsMessage::Result parse(const DnsWire& w, DnsMessage::Answer* out, int qtype = DnsMessage::TYPE_A,
                         const char* name = kName) {
    // Filled with a non-zero pattern so that a field the parser fails to set does not pass by
    // luck, for example a TTL expected to be 0.
    memset(out, 0xee, sizeof(*out));
    return DnsMessage::parseAnswer(w.b.data(), w.size(), kId, name, qtype, out);
}

TEST(DnsMessageQuery, WritesIdLeastSignificantByteFirstAndLabels) {
    unsigned char buf[DnsMessage::kMaxMessage];
    int n = DnsMessage::buildQuery(buf, sizeof(buf), kId, "a.bc", DnsMessage::TYPE_A);
    const std::vector<uint8_t> expected = {
        0x34, 0x12,              // id, least significant byte first
        0x01, 0x00,              // standard query, recursion desired
        0x00, 0x01,              // one question
        0, 0, 0, 0, 0, 0,        // no answer, authority or additional records
        1, 'a', 2, 'b', 'c', 0,  // labels
        0x00, 0x01, 0x00, 0x01,  // type A, class IN
    };
    // Has to stop the test on a mismatch: with n at -1 the range buf to buf + n below would run
    // backwards.
    ASSERT_EQ(n, (int)expected.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), expected);
}

TEST(DnsMessageQuery, RefusesNamesThatCannotBeWritten) {
    unsigned char buf[DnsMessage::kMaxMessage];
    const std::string label63(63, 'x');
    const std::string label64(64, 'x');
    // 63 is the longest label DNS allows, because the top two bits of the length byte mark other
    // label types; 64 would be 0x40.
    EXPECT_GT(DnsMessage::buildQuery(buf, sizeof(buf), 1, (label63 + ".test").c_str(), 1), 0);
    // One trailing dot is accepted, while a lone dot, a leading dot and a double dot each leave an
    // empty label and are refused.
    EXPECT_GT(DnsMessage::buildQuery(buf, sizeof(buf), 1, "trailing.dot.", 1), 0);
    EXPECT_EQ(DnsMessage::buildQuery(buf, sizeof(buf), 1, (label64 + ".test").c_str(), 1), -1);
    EXPECT_EQ(DnsMessage::buildQuery(buf, sizeof(buf), 1, "", 1), -1);
    EXPECT_EQ(DnsMessage::buildQuery(buf, sizeof(buf), 1, ".", 1), -1);
    EXPECT_EQ(DnsMessage::buildQuery(buf, sizeof(buf), 1, "a..b", 1), -1);
    EXPECT_EQ(DnsMessage::buildQuery(buf, sizeof(buf), 1, ".a", 1), -1);
    // The 31 bytes are 12 of header, 15 of name (1+8+1+4+1) and 4 of type and class.
    EXPECT_EQ(DnsMessage::buildQuery(buf, 20, 1, "abcdefgh.test", 1), -1);  // needs 31 bytes
}

// One row of the table. For results other than ANSWER, data and ttl keep their defaults and are
// not compared.
struct AnswerCase {
    const char* what;
    DnsWire msg;
    DnsMessage::Result result;
    std::vector<uint8_t> data;  // expected record data for ANSWER
    uint32_t ttl;
};

std::vector<AnswerCase> answerCases() {
    using R = DnsMessage::Result;
    std::vector<AnswerCase> c;
    auto add = [&](const char* what, DnsWire w, R r, std::vector<uint8_t> data = {}, uint32_t ttl = 0) {
        c.push_back({what, w, r, data, ttl});
    };
    // Offset 12 is the first byte after the header, so ptr(12) is a compressed reference to the
    // question name.
    add("plain A", answer(1, [](DnsWire& w) { w.ptr(12).a(300, 10, 1, 2, 3); }), R::ANSWER, {10, 1, 2, 3}, 300);
    // The A record belongs to end.test, which neither CNAME names as its target, so ANSWER here
    // does not depend on following the chain by name.
    add("CNAMEs then A",
        answer(3,
               [](DnsWire& w) {
                   w.ptr(12).rr(5, 1, 60, 10).name("mid.test");
                   w.name("mid.test").rr(5, 1, 60, 2).ptr(12);
                   w.name("end.test").a(120, 10, 9, 8, 7);
               }),
        R::ANSWER, {10, 9, 8, 7}, 120);
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).question("WWW.Example.TEST").ptr(12).a(5, 1, 2, 3, 4);
        add("question name in other letter case", w, R::ANSWER, {1, 2, 3, 4}, 5);
    }
    add("top bit of TTL set counts as 0", answer(1, [](DnsWire& w) { w.ptr(12).a(0x80000000u, 1, 1, 1, 1); }),
        R::ANSWER, {1, 1, 1, 1}, 0);
    add("all-ones TTL counts as 0", answer(1, [](DnsWire& w) { w.ptr(12).a(0xffffffffu, 1, 1, 1, 1); }), R::ANSWER,
        {1, 1, 1, 1}, 0);
    // 0x7fffffff is the largest TTL with the top bit clear, so it meets the cap of 86400 and not
    // the rule that gives 0.
    add("huge TTL capped at a day", answer(1, [](DnsWire& w) { w.ptr(12).a(0x7fffffffu, 1, 1, 1, 1); }), R::ANSWER,
        {1, 1, 1, 1}, 86400);
    add("TTL of a day and a second capped", answer(1, [](DnsWire& w) { w.ptr(12).a(86401, 1, 1, 1, 1); }),
        R::ANSWER, {1, 1, 1, 1}, 86400);
    {
        DnsWire w;
        w.header(0x12, 0x34, kDnsFlagsAnswer, 1, 1).question(kName).ptr(12).a(5, 1, 2, 3, 4);
        add("id in network order does not match", w, R::REJECTED);
    }
    {
        DnsWire w;
        // Same length as kName and different only in the last letter, so comparing lengths or a
        // prefix is not enough.
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).question("www.example.tesx").ptr(12).a(5, 1, 2, 3, 4);
        add("other question name", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).question("www.example.test.evil").ptr(12).a(5, 1, 2, 3, 4);
        add("question name with a suffix", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).question(kName, 28).ptr(12).a(5, 1, 2, 3, 4);
        add("other question type", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).question(kName, 1, 3).ptr(12).a(5, 1, 2, 3, 4);
        add("other question class", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 2, 1).question(kName).question(kName).ptr(12).a(5, 1, 2, 3, 4);
        add("two questions", w, R::REJECTED);
    }
    // Flags 0x0100 set only recursion desired; the response bit is clear, although the record
    // itself is good.
    add("not a response", answer(1, [](DnsWire& w) { w.ptr(12).a(5, 1, 2, 3, 4); }, 0x0100), R::REJECTED);
    add("no answer records", answer(0, [](DnsWire&) {}), R::REJECTED);
    // Same empty answer as the row above; only the flags turn REJECTED into NO_SUCH_NAME.
    add("name does not exist", answer(0, [](DnsWire&) {}, kDnsFlagsNoSuchName), R::NO_SUCH_NAME);
    add("answer count beyond the records", answer(2, [](DnsWire& w) { w.ptr(12).rr(5, 1, 5, 2).ptr(12); }),
        R::REJECTED);
    add("only CNAMEs", answer(1, [](DnsWire& w) { w.ptr(12).rr(5, 1, 5, 2).ptr(12); }), R::REJECTED);
    add("SOA instead of A",
        answer(1, [](DnsWire& w) { w.ptr(12).rr(6, 1, 5, 4).u32(0); }), R::REJECTED);
    add("A of class CHAOS", answer(1, [](DnsWire& w) { w.ptr(12).rr(1, 3, 5, 4).u32(0x01020304); }), R::REJECTED);
    add("A of 3 bytes", answer(1, [](DnsWire& w) { w.ptr(12).rr(1, 1, 5, 3).u8(1).u8(2).u8(3); }), R::REJECTED);
    add("A of 5 bytes", answer(1, [](DnsWire& w) { w.ptr(12).rr(1, 1, 5, 5).u32(0x01020304).u8(5); }),
        R::REJECTED);
    add("A of 16 bytes",
        answer(1, [](DnsWire& w) { w.ptr(12).rr(1, 1, 5, 16).u32(1).u32(2).u32(3).u32(4); }), R::REJECTED);
    add("data length past the end", answer(1, [](DnsWire& w) { w.ptr(12).rr(1, 1, 5, 4).u8(1).u8(2); }),
        R::REJECTED);
    // Two records are announced so that the parser has to step over the CNAME, whose length of 200
    // leads far beyond the 2 bytes present.
    add("CNAME data length past the end", answer(2, [](DnsWire& w) { w.ptr(12).rr(5, 1, 5, 200).ptr(12); }),
        R::REJECTED);
    add("record name runs out", answer(1, [](DnsWire& w) { w.u8(40).u8('a'); }), R::REJECTED);
    // The top bits of 0x40 are 01, which is neither a plain label (00) nor a pointer (11).
    add("reserved label type in record name", answer(1, [](DnsWire& w) { w.u8(0x40).a(5, 1, 2, 3, 4); }),
        R::REJECTED);
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).ptr(12).u16(1).u16(1).ptr(12).a(5, 1, 2, 3, 4);
        add("question name points at itself", w, R::REJECTED);
    }
    {
        DnsWire w;
        // The label sits at 12 to 15 and the pointer at 16 leads back to 12, so each turn adds
        // another "www"; checking only for a pointer to itself would miss it.
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).u8(3).bytes({'w', 'w', 'w'}).ptr(12).u16(1).u16(1);
        w.ptr(12).a(5, 1, 2, 3, 4);
        add("question name loops through a label", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).ptr(0x3fff).u16(1).u16(1).ptr(12).a(5, 1, 2, 3, 4);
        add("question pointer out of the message", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).u8(3).bytes({'w', 'w', 'w'}).u8(0x40).u16(1).u16(1);
        add("reserved label type in question name", w, R::REJECTED);
    }
    {
        DnsWire w;
        w.header(0x34, 0x12, kDnsFlagsAnswer, 1, 1).u8(7).bytes({'w', 'w', '.', 'e', 'x', 'a', 'm'});
        w.u8(4).bytes({'p', 'l', 'e', 0}).u8(4).bytes({'t', 'e', 's', 't'}).u8(0).u16(1).u16(1);
        add("question label holding a dot", w, R::REJECTED);
    }
    return c;
}

TEST(DnsMessageAnswer, TableOfAnswers) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.what);
        DnsMessage::Answer out;
        // Stops at the first row that differs, since `out` has no meaning to compare then; the
        // trace names the row.
        ASSERT_EQ(parse(c.msg, &out), c.result);
        if (c.result != DnsMessage::ANSWER) continue;
        EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.dataLen), c.data);
        EXPECT_EQ(out.ttl, c.ttl);
    }
}

// Every cut of a good answer with CNAMEs must be refused without reading
// past the cut (the sanitizer build watches the reads).
TEST(DnsMessageAnswer, EveryTruncationIsRejected) {
    DnsWire full = answer(2, [](DnsWire& w) {
        w.ptr(12).rr(5, 1, 60, 10).name("mid.test");
        w.ptr(40).a(120, 10, 9, 8, 7);
    });
    DnsMessage::Answer out;
    ASSERT_EQ(parse(full, &out), DnsMessage::ANSWER);
    for (int len = 0; len < full.size(); len++) {
        // Each cut gets its own vector of exactly `len` bytes. Passing the full buffer with a
        // smaller length would leave the bytes after the cut readable, and an overrun would go
        // unseen.
        std::vector<uint8_t> cut(full.b.begin(), full.b.begin() + len);
        SCOPED_TRACE(len);
        EXPECT_EQ(DnsMessage::parseAnswer(cut.data(), len, kId, kName, DnsMessage::TYPE_A, &out),
                  DnsMessage::REJECTED);
    }
}

TEST(DnsMessageAnswer, MxExchangeFollowsPointersAndStopsLoops) {
    // The exchange "mail" + pointer to the question name.
    const int mx = DnsMessage::TYPE_MX;
    // The data length 9 is 2 bytes of preference, 5 for the label "mail" and 2 for the pointer.
    DnsWire good = answer(
        1, [](DnsWire& w) { w.ptr(12).rr(15, 1, 30, 9).u16(10).u8(4).bytes({'m', 'a', 'i', 'l'}).ptr(12); },
        kDnsFlagsAnswer, mx);
    DnsMessage::Answer out;
    ASSERT_EQ(parse(good, &out, mx), DnsMessage::ANSWER);
    // For MX the data is the exchange as dotted text, without the preference, and dataLen gives
    // its end.
    EXPECT_EQ(std::string((const char*)out.data, (size_t)out.dataLen), "mail.www.example.test");

    // The exchange's pointer leads to itself.
    DnsWire loop = answer(1, [](DnsWire& w) {
        // Offset of the pointer itself: the owner pointer (2), the fixed record fields (10) and
        // the preference (2) come first, so 34 + 14 = 48.
        int at = w.size() + 2 + 10 + 2;
        w.ptr(12).rr(15, 1, 30, 4).u16(10).ptr(at);
    }, kDnsFlagsAnswer, mx);
    EXPECT_EQ(parse(loop, &out, mx), DnsMessage::REJECTED);

    // Two labels that point at each other.
    DnsWire pair = answer(1, [](DnsWire& w) {
        // Label "a" starts at 48 with its pointer at 50, and "b" starts 4 bytes later at 52 with
        // its pointer at 54. Neither pointer leads to itself, so the loop shows only after
        // following both.
        int first = w.size() + 2 + 10 + 2;
        w.ptr(12).rr(15, 1, 30, 10).u16(10).u8(1).u8('a').ptr(first + 4).u8(1).u8('b').ptr(first);
    }, kDnsFlagsAnswer, mx);
    EXPECT_EQ(parse(pair, &out, mx), DnsMessage::REJECTED);
}

}  // namespace
