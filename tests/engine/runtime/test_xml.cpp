// XmlDocument on a UPnP gateway's device description (upnp_device.xml).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xmldocument.h"

namespace {

// A file that can't be opened gives an empty string, not an error here; load() refuses empty text,
// so the failure shows up in SetUp.
std::string readFixture(const char* name) {
    std::ifstream in(std::string(TAVIK_TEST_DATA) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class XmlDocumentTest : public ::testing::Test {
protected:
    // The fixture string is a temporary that lives only until load() returns. A failed ASSERT in
    // SetUp makes gtest skip the test body, so the tests can use getRoot() without checking it.
    void SetUp() override { ASSERT_TRUE(doc_.load(readFixture("upnp_device.xml").c_str())); }
    XmlDocument doc_;
};

TEST_F(XmlDocumentTest, FindReturnsFirstElementOfEachSegment) {
    // Paths start at the children of the node passed in, so the root element's own name is not
    // part of them.
    TiXmlElement* service = XmlDocument::find(doc_.getRoot(), "device/serviceList/service");
    ASSERT_NE(nullptr, service);
    EXPECT_STREQ("urn:schemas-upnp-org:service:Layer3Forwarding:1",
                 XmlDocument::getText(XmlDocument::find(service, "serviceType")));
}

TEST_F(XmlDocumentTest, FindWalksNestedDevicesToTheConnectionService) {
    TiXmlElement* url = XmlDocument::find(
        doc_.getRoot(), "device/deviceList/device/deviceList/device/serviceList/service/controlURL");
    // If a segment were missing, url would be null and getText would return null; EXPECT_STREQ
    // reports that as a mismatch instead of crashing.
    EXPECT_STREQ("/ctl/IPConn", XmlDocument::getText(url));
}

TEST_F(XmlDocumentTest, NextSiblingVisitsEveryServiceInOrder) {
    std::vector<std::string> ids;
    TiXmlNode* node = XmlDocument::find(doc_.getRoot(), "device/serviceList/service");
    for (; node != nullptr; node = XmlDocument::nextSibling(node, "service")) {
        // Each service in the fixture needs a serviceId with text, since a std::string can't be
        // built from a null pointer.
        ids.push_back(XmlDocument::getText(XmlDocument::find(node, "serviceId")));
    }
    EXPECT_EQ((std::vector<std::string>{"urn:upnp-org:serviceId:L3Forwarding1",
                                        "urn:upnp-org:serviceId:DeviceInfo1"}),
              ids);
}

TEST_F(XmlDocumentTest, LookupsThatFindNothingGiveNull) {
    struct Case {
        const char* what;
        TiXmlNode* node;
        const char* path;
    };
    // Each row breaks one thing only. The null node row uses "device", which does exist under the
    // root, so its null can come only from the node.
    const Case kCases[] = {
        {"second segment missing", doc_.getRoot(), "device/serviceLst/service"},
        {"last segment missing", doc_.getRoot(), "device/serviceList/nothing"},
        {"empty segment", doc_.getRoot(), "device//serviceList"},
        {"trailing slash", doc_.getRoot(), "device/"},
        {"empty path", doc_.getRoot(), ""},
        {"null path", doc_.getRoot(), nullptr},
        {"null node", nullptr, "device"},
    };
    for (const Case& c : kCases) EXPECT_EQ(nullptr, XmlDocument::find(c.node, c.path)) << c.what;
    EXPECT_EQ(nullptr, XmlDocument::nextSibling(nullptr, "service"));
    EXPECT_EQ(nullptr, XmlDocument::nextSibling(doc_.getRoot(), nullptr));
    EXPECT_EQ(nullptr, XmlDocument::getText(nullptr));
    EXPECT_EQ(nullptr, XmlDocument::getText(XmlDocument::find(doc_.getRoot(), "device/presentationURL")));
}

// Segments are copied into a bounded buffer: 128 characters fit, 129 are
// refused without a lookup.
TEST(XmlDocument, SegmentLongerThan128CharactersGivesNull) {
    std::string name128 = "e" + std::string(127, 'x');
    std::string name129 = name128 + "x";
    // Both long names are present as children of r, so a null for the 129-character one is due to
    // its length and not to a missing element.
    std::string text = "<r><" + name128 + "><v>ok</v></" + name128 + "><" + name129 + "/></r>";
    XmlDocument doc;
    ASSERT_TRUE(doc.load(text.c_str()));
    // This path is 130 characters in all, which shows that the limit applies to each segment and
    // not to the whole path.
    EXPECT_STREQ("ok", XmlDocument::getText(XmlDocument::find(doc.getRoot(), (name128 + "/v").c_str())));
    EXPECT_EQ(nullptr, XmlDocument::find(doc.getRoot(), name129.c_str()));
}

TEST(XmlDocument, MalformedOrNullTextLeavesNoDocument) {
    const char* kBad[] = {"", "<root><a></root>", "<root>", "not xml at all <", nullptr};
    for (const char* text : kBad) {
        XmlDocument doc;
        EXPECT_FALSE(doc.load(text)) << (text ? text : "(null)");
        EXPECT_EQ(nullptr, doc.getRoot());
    }
}

// A UTF-8 lead byte at the end of the text announces bytes that are not
// there: the parser must not take them from beyond the terminating NUL
// (here the rest of a document that would then parse, with an element
// "after"). Whole sequences at the end stay readable.
TEST(XmlDocument, TextEndingInsideUtf8SequenceIsRefused) {
    const std::string head = "<?xml version=\"1.0\"?><r><a>x";
    struct Case {
        const char* what;
        std::string text;
        std::string beyond;  // after the NUL
        bool ok;
    };
    // In the refused rows the lead byte's missing bytes would be the NUL and what follows it. For
    // example, f0 needs three more: it would swallow the NUL and "yy", and parsing would resume at
    // "</a>".
    const Case kCases[] = {
        {"two-byte lead", head + "\xdf", "</a><after/></r>", false},
        {"three-byte lead, one more byte", head + "\xe2\x82", "</a><after/></r>", false},
        {"four-byte lead", head + "\xf0", "yy</a><after/></r>", false},
        {"whole sequence", head + "\xc3\xa9</a><after/></r>", "", true},
    };
    for (const Case& c : kCases) {
        // The NUL is added as a one-character string because appending the literal "\0" would add
        // nothing.
        std::string buffer = c.text + std::string(1, '\0') + c.beyond;
        XmlDocument doc;
        EXPECT_EQ(c.ok, doc.load(buffer.c_str())) << c.what;
        // After a refused load the root is null, and find() on a null node gives null, so one
        // comparison serves both outcomes.
        EXPECT_EQ(c.ok, XmlDocument::find(doc.getRoot(), "after") != nullptr) << c.what;
    }
}

// nested(2, "<e>", "</e>") gives "<e><e></e></e>"; an empty `close` leaves every element open.
std::string nested(int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// The parser descends one call per element level: a reply nested deep
// enough would overflow the thread's stack, so nesting is bounded first.
// Siblings, self-closing elements and markup inside comments, CDATA and
// quoted attribute values do not count as depth.
TEST(XmlDocument, NestingDepthIsBounded) {
    std::string siblings = "<r>";
    // The quoted ">" and "/" would end the tag early in a scan that ignored quotes. The 2000
    // siblings never go deeper than level 2, but would pass the limit of 256 if closing did not
    // lower the count.
    for (int i = 0; i < 1000; ++i) siblings += "<s a=\"x>y/\"/><t></t>";
    // Each hidden run has 500 openings and no closings, enough to exceed the limit by itself if it
    // were counted.
    siblings += "<!--" + nested(500, "<c>", "") + "--><![CDATA[" + nested(500, "<d>", "") + "]]></r>";
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // The closed 200000-level text is well formed, so only the depth bound can refuse it. The
    // unclosed one is malformed anyway; it checks that refusal comes without exhausting the stack.
    const Case kCases[] = {
        {"256 levels", nested(256, "<e>", "</e>"), true},
        {"257 levels", nested(257, "<e>", "</e>"), false},
        {"many siblings and hidden markup", siblings, true},
        {"deep, closed", nested(200000, "<e>", "</e>"), false},
        {"deep, never closed", nested(200000, "<e x='1'>", ""), false},
    };
    for (const Case& c : kCases) {
        XmlDocument doc;
        EXPECT_EQ(c.ok, doc.load(c.text.c_str())) << c.what;
        EXPECT_EQ(c.ok, doc.getRoot() != nullptr) << c.what;
    }
}

TEST(XmlDocument, ReloadAfterFailureDropsTheOldDocument) {
    XmlDocument doc;
    ASSERT_TRUE(doc.load("<a><b>1</b></a>"));
    // The same object is reused on purpose: a failed load must not leave the earlier root
    // reachable, nor prevent the next load from succeeding.
    EXPECT_FALSE(doc.load("<a>"));
    EXPECT_EQ(nullptr, doc.getRoot());
    ASSERT_TRUE(doc.load("<c><d>2</d></c>"));
    EXPECT_STREQ("2", XmlDocument::getText(XmlDocument::find(doc.getRoot(), "d")));
}

}  // namespace
