// The UPnP client's parsers and arithmetic: SSDP answers, URL joining, the
// router descriptions (captured from miniupnpd in IGD v1 and v2 mode, and a
// two-connection description with a URL base), the candidate ports, and the
// size caps on descriptions and SOAP replies against a local HTTP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../runtime/looperhelpers.h"
#include "childprocess.h"
#include "enginesettings.h"
#include "runcommand.h"
#include "ssdpclient.h"
#include "testfiles.h"
#include "upnpc.h"

namespace {

// Exercises the UPnP client at two levels. Table-driven tests call the parsers, the URL joining
// and the port arithmetic directly, with no network and a looper that is never started. The
// fixture tests write a generated description into a temporary directory, let a child HTTP server
// deliver it, and run a real client on a started looper. Their calls on the client go through
// looper_.run, and they read the outcome by polling: a fired discovery timer means the exchange
// was given up, while a described client or a mapped port means it succeeded.
const char kTarget[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// The file is opened in binary mode so that its length on disk equals text.size(), which the size
// cap tests depend on. An existing file is replaced, so a loop can reuse one name. A failed open
// returns from this helper only; the calling test carries on with a recorded failure.
void writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string fixture(const std::string& name) { return readFile(std::string(TAVIK_TEST_DATA) + "/upnp/" + name); }

// The answer miniupnpd sends to the engine's search.
std::string daemonReply(const std::string& locationLine) {
    // locationLine is a whole header line without its line end; the CRLF that opens the next piece
    // finishes it.
    return std::string("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: ") + kTarget +
           "\r\nUSN: uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b::" + kTarget + "\r\nEXT:\r\n" +
           "SERVER: Debian UPnP/1.1 MiniUPnPd/2.3.1\r\n" + locationLine +
           "\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n\r\n";
}

// Sets an engine setting for one test and puts it back.
class SettingGuard {
public:
    // The old value is read in the initialiser list, before the body overwrites it. The setting is
    // shared by the whole process, so the destructor has to restore it even when an ASSERT leaves
    // the test early.
    SettingGuard(int* field, int value) : field_(field), saved_(*field) { *field = value; }
    ~SettingGuard() { *field_ = saved_; }

private:
    int* field_;
    int saved_;
};

}  // namespace

TEST(SsdpReply, AcceptsTheGatewayAnswerAndCopiesItsLocation) {
    // The URL is 19 + 300 = 319 characters, more than the location buffer is expected to take. The
    // reply must then be refused, not accepted with a shortened URL.
    std::string longLocation = "LOCATION: http://10.77.0.1:1/" + std::string(300, 'a');
    std::string padded = daemonReply("LOCATION: http://10.77.0.1:5000/rootDesc.xml");
    // A whole 1400-byte datagram: padding in a header before the location.
    padded.insert(padded.find("EXT:"), "X-PAD: " + std::string(1400 - padded.size() - 9, 'p') + "\r\n");
    // The 9 in the padding sum is "X-PAD: " (7) plus its CRLF (2), so the header fills the
    // datagram to exactly 1400 bytes.
    ASSERT_EQ(padded.size(), 1400u);
    // Two rows stop right after a value, without CRLF: a header whose line end is absent may be
    // truncated, so neither the target nor the location counts. The search target must match
    // including its version, so a reply for device version 2 is refused.
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        const char* location;
    } cases[] = {
        {"daemon", daemonReply("LOCATION: http://10.77.0.1:5000/rootDesc.xml"), true, "http://10.77.0.1:5000/rootDesc.xml"},
        {"mixed case, spaces", daemonReply("Location:    http://10.77.0.1:5000/d.xml"), true, "http://10.77.0.1:5000/d.xml"},
        {"location first", "HTTP/1.1 200 OK\r\nLOCATION: http://10.77.0.1/x\r\nST: " + std::string(kTarget) + "\r\n\r\n",
         true, "http://10.77.0.1/x"},
        {"1400 bytes", padded, true, "http://10.77.0.1:5000/rootDesc.xml"},
        {"no target", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://10.77.0.1/x\r\n\r\n", false, ""},
        {"other version", "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:2\r\n"
                          "LOCATION: http://10.77.0.1/x\r\n\r\n", false, ""},
        {"target without line end", "HTTP/1.1 200 OK\r\nLOCATION: http://10.77.0.1/x\r\nST: " + std::string(kTarget),
         false, ""},
        {"not 200", "HTTP/1.1 404 Not Found\r\nST: " + std::string(kTarget) + "\r\nLOCATION: http://10.77.0.1/x\r\n\r\n",
         false, ""},
        {"search itself", "M-SEARCH * HTTP/1.1\r\nST: " + std::string(kTarget) + "\r\n\r\n", false, ""},
        {"location cut off", "HTTP/1.1 200 OK\r\nST: " + std::string(kTarget) + "\r\nLOCATION: http://10.77.0.1/x", false,
         ""},
        {"location too long", daemonReply(longLocation), false, ""},
        {"no location", "HTTP/1.1 200 OK\r\nST: " + std::string(kTarget) + "\r\n\r\n", false, ""},
    };
    for (const Case& c : cases) {
        // The buffer starts with a marker, so an accepted reply that copied nothing would fail the
        // comparison below. For refused replies the buffer's content is not checked.
        char location[SsdpClient::kLocationSize] = "unchanged";
        EXPECT_EQ(SsdpClient::parseReply(c.text.c_str(), location, (int)sizeof(location)), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_STREQ(location, c.location) << c.name;
        }
    }
}

TEST(SsdpReply, LocationMustNameTheAnsweringHost) {
    // inet_addr returns the address in network byte order, and locationOnHost is given it in that
    // form.
    uint32_t router = inet_addr("10.77.0.1");
    struct Case {
        const char* location;
        bool onHost;
    } cases[] = {
        {"http://10.77.0.1:5000/rootDesc.xml", true},
        {"http://10.77.0.1/rootDesc.xml", true},
        {"HTTP://10.77.0.1:80", true},
        {"http://10.77.0.2:5000/rootDesc.xml", false},
        {"http://10.77.0.10:5000/rootDesc.xml", false},
        {"http://router.lan:5000/rootDesc.xml", false},
        {"http://10.77.0.1.evil:5000/", false},
        {"https://10.77.0.1:5000/rootDesc.xml", false},
        {"http://user@10.77.0.1/", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SsdpClient::locationOnHost(c.location, router), c.onHost) << c.location;
}

TEST(UpnpUrl, MakeUrlJoinsTextToBaseOrLocation) {
    const std::string loc = "http://10.77.0.1:5000/rootDesc.xml";
    struct Case {
        const char* base;
        const char* text;
        const char* url;
    } cases[] = {
        {"", "/ctl/IPConn", "http://10.77.0.1:5000/ctl/IPConn"},
        {"", "ctl/IPConn", "http://10.77.0.1:5000/ctl/IPConn"},
        {"http://192.168.1.1:49152/base/path/", "/ctl/ip", "http://192.168.1.1:49152/ctl/ip"},
        {"http://192.168.1.1:49152/base/", "ctl/ip", "http://192.168.1.1:49152/ctl/ip"},
        {"http://192.168.1.1", "/ctl", "http://192.168.1.1/ctl"},
        {"", "http://10.77.0.1:6000/abs", "http://10.77.0.1:6000/abs"},
        {"http://192.168.1.1:49152/", "http://10.77.0.1/abs", "http://10.77.0.1/abs"},
    };
    for (const Case& c : cases) EXPECT_EQ(Upnpc::makeUrl(c.base, loc, c.text), c.url) << c.base << " + " << c.text;
}

TEST(UpnpDescription, ParsesRouterDescriptions) {
    TestLooper looper;
    Upnpc upnpc(&looper);
    struct Case {
        const char* file;
        const char* location;
        bool described;
        const char* control;
        const char* type;
        const char* event;
        const char* common;
        // Empty when the description offers a single connection service.
        const char* second;
    } cases[] = {
        {"miniupnpd_igd1.xml", "http://10.77.0.1:34545/rootDesc.xml", true, "http://10.77.0.1:34545/ctl/IPConn",
         "urn:schemas-upnp-org:service:WANIPConnection:1", "http://10.77.0.1:34545/evt/IPConn",
         "http://10.77.0.1:34545/ctl/CmnIfCfg", ""},
        {"miniupnpd_igd2.xml", "http://10.77.0.1:34545/rootDesc.xml", true, "http://10.77.0.1:34545/ctl/IPConn",
         "urn:schemas-upnp-org:service:WANIPConnection:2", "http://10.77.0.1:34545/evt/IPConn",
         "http://10.77.0.1:34545/ctl/CmnIfCfg", ""},
        // The first connection service found (PPP, nested first) is used,
        // the IP one is kept second; URLs follow the URL base's host.
        {"two_connections.xml", "http://192.168.1.1:5000/desc.xml", true, "http://192.168.1.1:5000/ctl/ppp",
         "urn:schemas-upnp-org:service:WANPPPConnection:1", "http://192.168.1.1:5000/evt/ppp",
         "http://192.168.1.1:5000/ctl/common", "http://192.168.1.1:5000/ctl/ip"},
        // A URL base on another host than the description's: not used.
        {"two_connections.xml", "http://192.168.1.2:5000/desc.xml", false, "", "", "", "", ""},
        // A control URL on another host: not used.
        {"foreign_control.xml", "http://10.77.0.1:80/desc.xml", false, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string text = fixture(c.file);
        // An empty fixture could satisfy the rows that expect a refusal without testing the host
        // rule, so it stops the test here.
        ASSERT_FALSE(text.empty()) << c.file;
        EXPECT_EQ(upnpc.parseDescription(text, c.location), c.described) << c.file << " at " << c.location;
        // The services are compared only after a successful parse; what they hold after a refusal
        // is left open.
        if (!c.described) continue;
        EXPECT_EQ(upnpc.connectionService().controlUrl, c.control) << c.file;
        EXPECT_EQ(upnpc.connectionService().serviceType, c.type) << c.file;
        EXPECT_EQ(upnpc.connectionService().eventUrl, c.event) << c.file;
        EXPECT_EQ(upnpc.connectionService().eventUrl2, c.event) << c.file;
        EXPECT_EQ(upnpc.commonService().controlUrl, c.common) << c.file;
        EXPECT_EQ(upnpc.secondConnectionService().controlUrl, c.second) << c.file;
    }
    // Two ways to be refused without any host mismatch: XML whose tags do not match, and
    // well-formed XML that has no device in it.
    EXPECT_FALSE(upnpc.parseDescription("<root><device></root>", "http://10.77.0.1/d.xml"));
    EXPECT_FALSE(upnpc.parseDescription("<root><specVersion/></root>", "http://10.77.0.1/d.xml"));
}

TEST(UpnpCandidate, NextPortSkipsTheInternalPortAndWrapsTo1024) {
    TestLooper looper;
    // The sequence starts one above the internal port. From 65534 it gives 65535, then wraps to
    // 1024 instead of 0, then 1025. Starting at 65535 wraps at once.
    struct Case {
        uint16_t internalPort;
        uint16_t first;
        uint16_t second;
        uint16_t third;
    } cases[] = {
        {20001, 20002, 20003, 20004},
        {65534, 65535, 1024, 1025},
        {65535, 1024, 1025, 1026},
        {1023, 1024, 1025, 1026},
    };
    for (const Case& c : cases) {
        Upnpc upnpc(&looper);
        // mapPort chooses the candidate straight away, before any router is known, so it can be
        // read on the next line.
        upnpc.mapPort(c.internalPort, "UDP");
        uint16_t first = upnpc.candidatePort();
        uint16_t second = Upnpc::nextCandidate(first, c.internalPort);
        EXPECT_EQ(first, c.first) << c.internalPort;
        EXPECT_EQ(second, c.second) << c.internalPort;
        EXPECT_EQ(Upnpc::nextCandidate(second, c.internalPort), c.third) << c.internalPort;
        // A candidate is only a proposal: the external port stays 0 while no router has granted a
        // mapping.
        EXPECT_EQ(upnpc.getExtUpnpPort(), 0) << c.internalPort;
    }
    // A candidate that would land on the internal port passes it.
    EXPECT_EQ(Upnpc::nextCandidate(20000, 20001), 20002);
    // Wrap and skip combined: 65535 wraps to 1024, which is the internal port here, so the result
    // is 1025.
    EXPECT_EQ(Upnpc::nextCandidate(65535, 1024), 1025);
}

// The description and the SOAP replies come from Python's http.server on
// loopback (tests/engine/runtime/httppeer.py): descriptions are files, a
// control URL "/soap/N" answers 200 with a SOAP envelope of N bytes.
class UpnpLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tavik-upnp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        server_.reset(new ChildProcess({"/usr/bin/python3", std::string(TAVIK_TEST_DATA) + "/../runtime/httppeer.py",
                                        dir_, "127.0.0.1"},
                                       true));
        std::string line;
        // The server reports its port as a line of output, so this wait also ensures it is up
        // before a test fetches from it. Text that is not a number becomes 0 in atoi and is caught
        // below.
        ASSERT_TRUE(server_->waitForLine("", 30000, &line));
        port_ = atoi(line.c_str());
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(looper_.startLooper());
    }
    void TearDown() override {
        // The client is shut down on the looper thread, which is why this comes before stopLooper.
        looper_.run([&] { upnpc_.onUninit(); });
        looper_.stopLooper();
        runCommand("rm -rf " + shellQuote(dir_));
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // A description whose connection service's control URL is `control`,
    // padded with a comment to `size` bytes.
    void writeDescription(const std::string& name, const std::string& control, size_t size) {
        std::string text = "<?xml version=\"1.0\"?>\n<root><device><serviceList><service>"
                           "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>" +
                           control + "</controlURL></service></serviceList></device><!--";
        std::string tail = "--></root>\n";
        // The subtraction is unsigned, so size must cover the fixed text, a little over 200 bytes
        // with a short control URL. A smaller size would wrap to a huge count and make the string
        // constructor throw.
        text += std::string(size - text.size() - tail.size(), 'x') + tail;
        writeFile(dir_ + "/" + name, text);
    }
    bool described() {
        bool d = false;
        // The lambda writes to a local by reference, so this relies on run returning only after
        // the lambda has executed.
        looper_.run([&] { d = upnpc_.isDescribed(); });
        return d;
    }
    int discoverTimers() {
        int n = 0;
        // The count covers the looper's whole record of fired timers and does not reset between
        // fetches, so waiting for at least 1 is meaningful only for the first failure in a test.
        // The owner check leaves out timers of other objects on the same looper.
        for (const TestLooper::Fired& f : looper_.firedCopy())
            if (f.owner == &upnpc_ && f.id == Upnpc::TIMER_DISCOVER) n++;
        return n;
    }

    std::string dir_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
    TestLooper looper_;
    // Declared after looper_ so that it is destroyed first, since it holds a pointer to the
    // looper.
    Upnpc upnpc_{&looper_};
};

TEST_F(UpnpLimits, DescriptionAbove64KiBIsRefusedAndDiscoveryRestarts) {
    // One byte above the cap here and exactly the cap further down, so the pair pins the limit as
    // inclusive.
    writeDescription("big.xml", "/soap/500", 64 * 1024 + 1);
    looper_.run([&] { upnpc_.startGetIGDdsp((base() + "/big.xml").c_str()); });
    ASSERT_TRUE(eventually([&] { return discoverTimers() >= 1; }));
    // Checked after the timer has fired; earlier, false could just mean that the fetch was still
    // running.
    EXPECT_FALSE(described());

    writeDescription("full.xml", "/soap/500", 64 * 1024);
    // The same client is used again, which shows that a refused description does not stop it from
    // taking a later one.
    looper_.run([&] { upnpc_.startGetIGDdsp((base() + "/full.xml").c_str()); });
    ASSERT_TRUE(eventually([&] { return described(); }));
}

TEST_F(UpnpLimits, SoapReplyAbove16KiBFailsTheMapping) {
    struct Case {
        // The size of the SOAP reply in bytes, passed to the server through the control URL. The
        // description stays at 600 bytes in both rows, so only the reply can decide the outcome.
        int replySize;
        bool mapped;
    } cases[] = {{16 * 1024 + 1, false}, {16 * 1024, true}};
    for (const Case& c : cases) {
        std::string control = "/soap/" + std::to_string(c.replySize);
        writeDescription("desc.xml", control, 600);
        // Each row gets a new client, because a refusal moves the candidate on and the next row
        // has to start from 20002 again.
        Upnpc* upnpc = new Upnpc(&looper_);
        looper_.run([&] {
            // The port is requested first, so the request is already pending when the description
            // arrives and the mapping can follow from it.
            upnpc->mapPort(20001, "UDP");
            upnpc->startGetIGDdsp((base() + "/desc.xml").c_str());
        });
        uint16_t mapped = 0, candidate = 0;
        // Either outcome ends the wait: a granted mapping sets the mapped port, while a refused
        // one advances the candidate from 20002 to 20003. Both values are read in one run, so they
        // belong to the same moment.
        ASSERT_TRUE(eventually([&] {
            looper_.run([&] {
                mapped = upnpc->mappedPort();
                candidate = upnpc->candidatePort();
            });
            return mapped != 0 || candidate != 20002;
        })) << c.replySize;
        EXPECT_EQ(mapped, c.mapped ? 20002 : 0) << c.replySize;
        EXPECT_EQ(candidate, c.mapped ? 20002 : 20003) << c.replySize;
        // Shutdown and deletion happen in one task on the looper thread, so no other looper work
        // for this client can run between them.
        looper_.run([&] {
            upnpc->onUninit();
            delete upnpc;
        });
    }
}

// A router that trickles its description (one byte every 200 ms, two
// minutes for this one) holds discovery no longer than the exchange
// deadline; a description sent at once is read as before.
TEST_F(UpnpLimits, TrickledDescriptionEndsAtTheDeadlineAndDiscoveryRestarts) {
    // The guard must be in place before the fetch starts. It lasts to the end of the test, so the
    // second fetch has to finish within the same 1.5 s.
    SettingGuard deadline(&engineSettings().upnpExchangeTimeoutMs, 1500);
    writeDescription("slow.xml", "/soap/500", 600);
    looper_.run([&] { upnpc_.startGetIGDdsp((base() + "/trickle/slow.xml").c_str()); });
    ASSERT_TRUE(eventually([&] { return discoverTimers() >= 1; }));
    EXPECT_FALSE(described());

    // The same file without the trickle prefix, so the pace of delivery is the only difference
    // from the refused fetch.
    looper_.run([&] { upnpc_.startGetIGDdsp((base() + "/slow.xml").c_str()); });
    ASSERT_TRUE(eventually([&] { return described(); }));
}

// A router whose mapping list never ends is asked for at most the walk's
// cap of entries in a pass, counted on the router's side.
TEST_F(UpnpLimits, EndlessMappingListIsWalkedUpToTheCap) {
    // A low cap keeps the walk short enough for a test; it has to be set before the description is
    // fetched, because the walk follows from that.
    SettingGuard cap(&engineSettings().upnpWalkMaxEntries, 40);
    writeDescription("igd.xml", "/igd-endless", 600);
    // The server's own count is read over HTTP. If curl prints nothing, atoi gives 0 and the
    // polling simply continues.
    auto routerCount = [&] { return atoi(runCommand("curl -s " + base() + "/igd-count").c_str()); };
    looper_.run([&] { upnpc_.startGetIGDdsp((base() + "/igd.xml").c_str()); });
    ASSERT_TRUE(eventually([&] { return routerCount() >= 40; }));
    // The wait above ends as soon as the count reaches 40, even if the walk is still going. The
    // pause gives further requests time to arrive, so that the exact comparison can detect them.
    usleep(1500 * 1000);
    EXPECT_EQ(routerCount(), 40);
    int walked = 0;
    looper_.run([&] { walked = upnpc_.walkedEntries(); });
    // The client's own tally has to agree with the router's count.
    EXPECT_EQ(walked, 40);
    // Reaching the cap ends the walk only; the router's description stays in use.
    EXPECT_TRUE(described());
}
