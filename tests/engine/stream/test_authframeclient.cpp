// The placeholder-clip client: the TS scan and rewrite over small packet
// fixtures (each malformed case in a heap buffer of its exact size, so the
// sanitizer build catches a read or write past it), and the fetch against
// operator-sim's clip server (its own transport code, written from the
// other side) run in this process on a loop of its own, with ffprobe and
// ffmpeg reading the rewritten clip.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "needs.h"
#include "../runtime/clientpeers.h"
#include "authframeclient.h"
#include "enginesettings.h"
#include "enginetestutil.h"
#include "simclipserver.h"
#include "simloop.h"
#include "simoptions.h"
#include "simstream.h"
#include "testfiles.h"
#include "runcommand.h"

namespace {

typedef std::vector<uint8_t> Bytes;
// One MPEG-TS packet is 188 bytes. The fixtures below are whole packets unless a case cuts or
// extends them, so packet n starts at n * kTs.
const int kTs = 188;

// ---- TS fixtures, written from the MPEG-TS layout ----

Bytes tsPacket(int pid, bool unitStart, const Bytes& payload, int adaptationLength = -1) {
    // The PID has 13 bits: its top five share the second byte with the unit start flag, and the
    // third byte holds the rest. PID 0x1200 with unit start gives 47 52 00 10. The last byte says
    // payload only (0x10) or adaptation field plus payload (0x30), and its low four bits, the
    // continuity counter, stay 0 in every fixture.
    Bytes p = {0x47, (uint8_t)((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1f)), (uint8_t)(pid & 0xff),
               (uint8_t)(adaptationLength >= 0 ? 0x30 : 0x10)};
    // The length byte does not count itself, so a length of 20 takes 21 bytes and moves the
    // payload from offset 4 to offset 25. The first byte of the field is its flags, all clear, and
    // the others are stuffing. Length 0 still writes the length byte, and a negative length leaves
    // the field out.
    if (adaptationLength >= 0) {
        p.push_back((uint8_t)adaptationLength);
        for (int i = 0; i < adaptationLength; ++i) p.push_back(i == 0 ? 0x00 : 0xff);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    // The resize works both ways: a short payload is padded with 0xff, and one that does not fit
    // is cut at the packet end without an error. The cases with oversized sections rely on that
    // cut.
    p.resize(kTs, 0xff);
    return p;
}

// A PAT section (after a pointer field of 0) listing (program, PID) pairs.
Bytes patPayload(const std::vector<std::pair<int, int>>& programs) {
    // The section length counts what follows the length field: five header bytes, four for each
    // program and four of CRC. One program gives 13, two give 17.
    int len = 5 + 4 * (int)programs.size() + 4;
    Bytes s = {0x00, 0x00, (uint8_t)(0xb0 | (len >> 8)), (uint8_t)len, 0x00, 0x01, 0xc1, 0x00, 0x00};
    for (auto& e : programs) {
        // Each entry is a 16-bit program number and a 13-bit PID under three reserved bits set to
        // 1, so program 1 at PID 0x1000 becomes 00 01 f0 00.
        Bytes entry = {(uint8_t)(e.first >> 8), (uint8_t)e.first, (uint8_t)(0xe0 | (e.second >> 8)),
                       (uint8_t)e.second};
        s.insert(s.end(), entry.begin(), entry.end());
    }
    s.insert(s.end(), 4, 0);  // CRC (not checked by the scan)
    return s;
}

// One entry of the PMT's stream loop. infoLength is the descriptor length the entry announces,
// which may be far more than a packet can hold.
struct Es {
    int type;
    int pid;
    int infoLength;
};

// A PMT section (after a pointer field of 0). `sectionLength` < 0: the
// true length.
Bytes pmtPayload(int pcrPid, const std::vector<Es>& streams, int programInfo = 0, int sectionLength = -1) {
    // Nine bytes lie between the length field and the descriptors, and four of CRC end the
    // section. With no descriptors and two streams that makes 9 + 4 + 2 * 5 = 23. A sectionLength
    // of 0 or more replaces only the announced number; the bytes written stay the same.
    int len = 9 + programInfo + 4;
    for (const Es& e : streams) len += 5 + e.infoLength;
    if (sectionLength >= 0) len = sectionLength;
    Bytes s = {0x00, 0x02, (uint8_t)(0xb0 | ((len >> 8) & 0x0f)), (uint8_t)len, 0x00, 0x01, 0xc1, 0x00, 0x00,
               (uint8_t)(0xe0 | (pcrPid >> 8)), (uint8_t)pcrPid, (uint8_t)(0xf0 | ((programInfo >> 8) & 0x0f)),
               (uint8_t)programInfo};
    // The announced length and the bytes written part here: a programInfo of 0xfff is still
    // announced in full, but only 200 filler bytes are added. That already overruns the packet, so
    // tsPacket cuts it. The ES descriptors below are capped in the same way.
    s.insert(s.end(), (size_t)std::min(programInfo, 200), 0x0a);
    for (const Es& e : streams) {
        Bytes entry = {(uint8_t)e.type, (uint8_t)(0xe0 | (e.pid >> 8)), (uint8_t)e.pid,
                       (uint8_t)(0xf0 | ((e.infoLength >> 8) & 0x0f)), (uint8_t)e.infoLength};
        s.insert(s.end(), entry.begin(), entry.end());
        s.insert(s.end(), (size_t)std::min(e.infoLength, 200), 0x05);
    }
    s.insert(s.end(), 4, 0);
    return s;
}

Bytes pat(int pmtPid) { return tsPacket(0, true, patPayload({{1, pmtPid}})); }
// Stream type 0x1b is H.264 and 0x0f is AAC. The video PID doubles as the PCR PID, so it must not
// be 0x1fff here, a value for which the scan passes the PMT over.
Bytes pmt(int pmtPid, int video, int audio) {
    return tsPacket(pmtPid, true, pmtPayload(video, {{0x1b, video, 0}, {0x0f, audio, 0}}));
}
// 184 bytes is the whole payload of a packet without an adaptation field, so no padding is added
// and a changed byte anywhere in the payload shows up.
Bytes es(int pid, bool unitStart, uint8_t fill) { return tsPacket(pid, unitStart, Bytes(184, fill)); }

Bytes join(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The bytes in a heap block of exactly their size.
struct ExactBuffer {
    // The copy is skipped for empty input because data() of an empty vector may be null, which
    // memcpy must not be given even for zero bytes.
    explicit ExactBuffer(const Bytes& b) : size((int)b.size()), data(new uint8_t[b.size() > 0 ? b.size() : 1]) {
        if (!b.empty()) memcpy(data.get(), b.data(), b.size());
    }
    int size;
    std::unique_ptr<uint8_t[]> data;
};

// ---- the scan ----

struct ScanCase {
    const char* name;
    // A function rather than ready bytes, so a case can damage single bytes of a packet before
    // handing it over.
    std::function<Bytes()> make;
    bool found;
    // These are compared for refused input too, and then give what the scan had learnt before it
    // stopped. A PAT and a PMT without audio expect video 0x100, audio 0 and PMT 0x1000, although
    // found is false.
    int video, audio, pmt;
};

// Tables that the scan must pass over carry PIDs of their own, such as 0x300 and 0x301 or 0x400
// and 0x401, while the right answer is mostly 0x100 and 0x101. A scan that trusts the wrong table
// therefore fails on the values, not just on the result.
TEST(AuthFrameScanTest, FindsThePidsOrRefusesWithoutReadingPastAPacket) {
    const ScanCase cases[] = {
        {"PAT, PMT, streams", [] { return join({pat(0x1000), pmt(0x1000, 0x100, 0x101), es(0x100, true, 1)}); },
         true, 0x100, 0x101, 0x1000},
        {"program 0 (network PID) first: the PMT PID is the second entry's",
         [] {
             return join({tsPacket(0, true, patPayload({{0, 0x10}, {1, 0x1200}})), pmt(0x1200, 0x200, 0x201)});
         },
         true, 0x200, 0x201, 0x1200},
        {"PAT behind an adaptation field",
         [] { return join({tsPacket(0, true, patPayload({{1, 0x1000}}), 20), pmt(0x1000, 0x100, 0x101)}); }, true,
         0x100, 0x101, 0x1000},
        {"PMT with PCR PID 0x1FFF passed over, the next one parsed",
         [] {
             return join({pat(0x1000), tsPacket(0x1000, true, pmtPayload(0x1fff, {{0x1b, 0x300, 0}, {0x0f, 0x301, 0}})),
                          pmt(0x1000, 0x100, 0x101)});
         },
         true, 0x100, 0x101, 0x1000},
        {"two audio entries: the later one",
         [] {
             // Types 0x03 and 0x81 both count as audio, and the last one read wins. The video
             // entry between them has two descriptor bytes, so the third entry is found only if
             // the loop steps over 5 + 2 bytes.
             return join({pat(0x1000),
                          tsPacket(0x1000, true, pmtPayload(0x100, {{0x03, 0x110, 0}, {0x1b, 0x100, 2}, {0x81, 0x111, 0}}))});
         },
         true, 0x100, 0x111, 0x1000},
        {"MPEG-2 audio counts as audio", [] {
             return join({pat(0x1000), tsPacket(0x1000, true, pmtPayload(0x100, {{0x04, 0x120, 0}, {0x1b, 0x100, 0}}))});
         },
         true, 0x100, 0x120, 0x1000},
        {"PMT of another PID and PMT without unit start skipped",
         [] {
             Bytes noStart = pmt(0x1000, 0x300, 0x301);
             // Clearing 0x40 removes the unit start flag. The packet is otherwise a valid PMT on
             // the right PID, so the flag alone decides that it is skipped.
             noStart[1] &= (uint8_t)~0x40;
             return join({pat(0x1000), pmt(0x1001, 0x400, 0x401), noStart, pmt(0x1000, 0x100, 0x101)});
         },
         true, 0x100, 0x101, 0x1000},
        {"no audio stream", [] { return join({pat(0x1000), tsPacket(0x1000, true, pmtPayload(0x100, {{0x1b, 0x100, 0}}))}); },
         false, 0x100, 0, 0x1000},
        {"no PMT", [] { return join({pat(0x1000), es(0x100, true, 1)}); }, false, 0, 0, 0x1000},
        {"no PAT", [] { return join({pmt(0x1000, 0x100, 0x101)}); }, false, 0, 0, 0},
        {"bad sync byte before the PMT ends the scan",
         [] {
             // The PMT behind the bad packet is intact, so the expected zeros for video and audio
             // show that the scan stops there instead of looking for the next sync byte. The PMT
             // PID is still reported, as the PAT came before.
             Bytes bad = es(0x100, false, 1);
             bad[0] = 0x46;
             return join({pat(0x1000), bad, pmt(0x1000, 0x100, 0x101)});
         },
         false, 0, 0, 0x1000},
        {"transport error bit ends the scan",
         [] {
             Bytes bad = pmt(0x1000, 0x100, 0x101);
             bad[1] |= 0x80;
             return join({pat(0x1000), bad});
         },
         false, 0, 0, 0x1000},
        {"adaptation field control 00 ends the scan",
         [] {
             Bytes bad = es(0x100, false, 1);
             // The mask 0xcf clears both adaptation control bits (0x30), leaving a packet that
             // claims neither an adaptation field nor a payload.
             bad[3] &= 0xcf;
             return join({pat(0x1000), bad, pmt(0x1000, 0x100, 0x101)});
         },
         false, 0, 0, 0x1000},
        {"PAT whose pointer field runs past the packet is skipped",
         [] {
             Bytes p = pat(0x1000);
             // Without an adaptation field, offset 4 is the pointer field and the section starts
             // at 5 plus its value: 5 + 183 = 188, one past the last byte. The second PAT names
             // 0x1001 instead of 0x1000, so the result tells which of the two was used.
             p[4] = 183;  // the section would start beyond the packet
             return join({p, pat(0x1001), pmt(0x1001, 0x100, 0x101)});
         },
         true, 0x100, 0x101, 0x1001},
        {"PAT whose program loop lies past the packet is skipped",
         [] {
             Bytes p = pat(0x1000);
             p[4] = 176;  // 7 bytes of section left: no room for an entry
             return join({p});
         },
         false, 0, 0, 0},
        {"PMT section length past the packet: entries read up to the packet end only",
         [] {
             std::vector<Es> many;
             // The first entry is the video and the others are audio on rising PIDs. As the later
             // audio entry wins, the reported audio PID gives the last entry read: index 33, PID
             // 0x121.
             for (int i = 0; i < 40; ++i) many.push_back({i == 0 ? 0x1b : 0x0f, 0x100 + i, 0});
             return join({pat(0x1000), tsPacket(0x1000, true, pmtPayload(0x100, many, 0, 0xfff))});
         },
         // 188 - 4 - 1 - 12 = 171 bytes: 34 whole entries, the 35th cut.
         true, 0x100, 0x100 + 33, 0x1000},
        {"program info length past the packet: no entry is read",
         [] {
             // The announced 4095 descriptor bytes put the first entry far beyond the packet, so
             // even the video PID stays 0.
             return join({pat(0x1000), tsPacket(0x1000, true, pmtPayload(0x100, {{0x1b, 0x100, 0}, {0x0f, 0x101, 0}}, 0xfff, 0xfff))});
         },
         false, 0, 0, 0x1000},
        {"ES info length past the packet ends the loop",
         [] {
             return join({pat(0x1000),
                          tsPacket(0x1000, true, pmtPayload(0x100, {{0x1b, 0x100, 0xfff}, {0x0f, 0x101, 0}}, 0, 0xfff))});
         },
         false, 0x100, 0, 0x1000},
        {"PMT packet header too short for the section fields is skipped",
         [] {
             Bytes p = pmt(0x1000, 0x300, 0x301);
             p[4] = 174;  // 9 bytes of section left
             return join({pat(0x1000), p, pmt(0x1000, 0x100, 0x101)});
         },
         true, 0x100, 0x101, 0x1000},
        {"odd length: the cut PMT packet is not looked at",
         [] {
             Bytes b = join({pat(0x1000), pmt(0x1000, 0x100, 0x101)});
             // Two packets less one byte are 375 bytes, which hold only one whole packet, the PAT.
             b.resize(b.size() - 1);
             return b;
         },
         false, 0, 0, 0x1000},
        {"odd length: a tail after whole packets is ignored",
         [] {
             Bytes b = join({pat(0x1000), pmt(0x1000, 0x100, 0x101)});
             b.insert(b.end(), 100, 0x47);
             return b;
         },
         true, 0x100, 0x101, 0x1000},
        {"shorter than a packet", [] { return Bytes(100, 0x47); }, false, 0, 0, 0},
        {"empty", [] { return Bytes(); }, false, 0, 0, 0},
    };
    for (const ScanCase& c : cases) {
        ExactBuffer b(c.make());
        // Starting from -1 makes an output that was never written differ from the expected 0, so
        // findPids has to set all three even when it refuses the input or gets none.
        int v = -1, a = -1, p = -1;
        EXPECT_EQ(c.found, AuthFrameClient::findPids(b.data.get(), b.size, &v, &a, &p)) << c.name;
        EXPECT_EQ(c.video, v) << c.name;
        EXPECT_EQ(c.audio, a) << c.name;
        EXPECT_EQ(c.pmt, p) << c.name;
    }
}

// ---- the rewrite ----

Bytes livePatPmt() { return join({pat(0x1000), pmt(0x1000, 0x100, 0x101)}); }

// The mask drops the error, unit start and priority bits that share the byte with the PID: 61 00
// gives 0x100.
int pidOf(const uint8_t* p) { return ((p[1] & 0x1f) << 8) | p[2]; }

TEST(AuthFrameReplaceTest, EveryTableCopyAndEveryStreamPacketTakesTheLiveValues) {
    Bytes live = livePatPmt();
    Bytes other = es(0x1fff, false, 0xee);
    Bytes videoStart = es(0x300, true, 0x11);
    videoStart[1] |= 0x20;  // priority bit, kept
    Bytes clip = join({pat(0x1300), pmt(0x1300, 0x300, 0x301), videoStart, es(0x301, true, 0x22), other,
                       pat(0x1300), pmt(0x1300, 0x300, 0x301), es(0x300, false, 0x33)});
    clip.insert(clip.end(), 50, 0x47);  // a cut packet at the end
    ExactBuffer b(clip);
    // After the live tables come the clip's own PMT, video and audio PIDs, then the live video and
    // audio PIDs that replace them. The live PMT PID is not passed; it arrives inside the copied
    // PAT and PMT packets.
    AuthFrameClient::replace(b.data.get(), b.size, live.data(), 0x1300, 0x300, 0x301, 0x100, 0x101);
    const uint8_t* out = b.data.get();
    for (int copy : {0, 5}) {
        // Table packets are replaced whole, header and padding included, so all 188 bytes must
        // match. The clip repeats its PAT at packets 0 and 5, each followed by its PMT.
        EXPECT_EQ(0, memcmp(out + copy * kTs, live.data(), kTs)) << "PAT copy at packet " << copy;
        EXPECT_EQ(0, memcmp(out + (copy + 1) * kTs, live.data() + kTs, kTs)) << "PMT copy at packet " << copy + 1;
    }
    EXPECT_EQ(0x100, pidOf(out + 2 * kTs));
    EXPECT_EQ(0x60, out[2 * kTs + 1] & 0xe0) << "unit start and priority bits kept";
    EXPECT_EQ(0, memcmp(out + 2 * kTs + 3, videoStart.data() + 3, kTs - 3)) << "only the PID changes";
    EXPECT_EQ(0x101, pidOf(out + 3 * kTs));
    EXPECT_EQ(0, memcmp(out + 4 * kTs, other.data(), kTs)) << "other PIDs untouched";
    EXPECT_EQ(0x100, pidOf(out + 7 * kTs));
    EXPECT_EQ(Bytes(50, 0x47), Bytes(out + 8 * kTs, out + 8 * kTs + 50)) << "the cut packet is not written";
}

// The rewrite works in place and does not undo anything: packets 0 and 1 keep their new values,
// packet 2 is the bad one, and packets 3 and 4 would both change if the rewrite went on.
TEST(AuthFrameReplaceTest, AnInvalidPacketEndsTheRewrite) {
    Bytes live = livePatPmt();
    Bytes bad = es(0x300, false, 0x44);
    bad[0] = 0x00;
    Bytes clip = join({pat(0x1300), es(0x300, false, 0x11), bad, es(0x300, false, 0x11), pat(0x1300)});
    Bytes before = clip;
    ExactBuffer b(clip);
    AuthFrameClient::replace(b.data.get(), b.size, live.data(), 0x1300, 0x300, 0x301, 0x100, 0x101);
    EXPECT_EQ(0, memcmp(b.data.get(), live.data(), kTs));
    EXPECT_EQ(0x100, pidOf(b.data.get() + kTs));
    EXPECT_EQ(0, memcmp(b.data.get() + 2 * kTs, before.data() + 2 * kTs, 3 * kTs)) << "nothing after the bad packet";
}

// ---- the fetch, against operator-sim's clip server ----

typedef std::vector<std::pair<std::string, std::string>> RigOptions;

// The clip server on a loop thread of its own.
class ClipServerRig {
public:
    // Options are added before they are set, and `extra` is applied last so that a test can
    // override the values set here. The port is given as 0, so tests ask port() for the real one.
    explicit ClipServerRig(const RigOptions& extra = RigOptions(),
                           const std::string& clipPath = testClipPath()) {
        options_.add("bind", "127.0.0.1", "");
        options_.add("quiet", "", "", true);
        SimClipServer::addOptions(options_);
        options_.set("quiet", "1");
        options_.set("clip-port", "0");
        options_.set("clip-ts", clipPath);
        for (auto& o : extra) options_.set(o.first, o.second);
        server_.reset(new SimClipServer(options_, {101}));
        // On a failed start no thread is created and started_ stays false. The destructor copes
        // with that through its joinable() check, and the tests check started() before they use
        // the server.
        if (!server_->start(loop_)) return;
        thread_ = std::thread([this] { loop_.run(); });
        started_ = true;
    }
    ~ClipServerRig() {
        // The loop is stopped and its thread joined before the server is stopped, so the loop
        // thread is no longer running when stop() takes the server down from this thread.
        loop_.stop();
        if (thread_.joinable()) thread_.join();
        server_->stop();
    }
    bool started() const { return started_ && server_->loaded(); }
    int port() const { return server_->port(); }
    SimClipServer& server() { return *server_; }
    std::vector<ClipRequest> requestsFor(int streamId) const {
        // The log's order is kept, so for one stream r[1].ms - r[0].ms is the time between the
        // first request and its retry.
        std::vector<ClipRequest> out;
        for (const ClipRequest& r : server_->requests())
            if (r.streamId == streamId) out.push_back(r);
        return out;
    }

private:
    SimOptions options_;
    SimLoop loop_;
    std::unique_ptr<SimClipServer> server_;
    std::thread thread_;
    bool started_ = false;
};

class CountingOwner : public AuthFrameHost {
public:
    void authFrameReady() override { ready++; }
    // Atomic because ClientRig::ready() reads it on the test's thread without going through the
    // loop.
    std::atomic<int> ready{0};
};

// Clients on one engine loop. Every call reaches them on the loop thread.
class ClientRig {
public:
    ClientRig() { looper_.startLooper(); }
    ~ClientRig() {
        // The clients are destroyed on the loop thread, like every other use of them, so this has
        // to come before the looper stops. The owners they point to are members and go only after
        // this body has ended.
        looper_.run([this] { clients_.clear(); });
        looper_.stopLooper();
    }
    // A client of host:port with `uid`; returns its index.
    int add(const std::string& host, int port, const std::string& uid = "tavik-test-user") {
        int i = (int)clients_.size();
        // The client gets a plain pointer to its owner. Holding the owners through unique_ptr
        // keeps that address valid when the vector grows with the next client.
        owners_.emplace_back(new CountingOwner());
        looper_.run([&] {
            clients_.emplace_back(new AuthFrameClient(&looper_, owners_.back().get()));
            clients_.back()->setAuthFrameServer(host.c_str(), port, uid.c_str());
            clients_.back()->onInit();
        });
        return i;
    }
    // The callers need run() to return only after fn has finished: their lambdas capture locals by
    // reference, and the results are read on the next line.
    void onLoop(const std::function<void()>& fn) { looper_.run(fn); }
    AuthFrameClient& client(int i) { return *clients_[(size_t)i]; }
    int ready(int i) { return owners_[(size_t)i]->ready; }
    void pause(int i, int streamId) {
        onLoop([&] { client(i).streamPause(streamId); });
    }
    void resume(int i) {
        onLoop([&] { client(i).streamResume(); });
    }
    Bytes clip(int i) {
        Bytes out;
        onLoop([&] {
            const uint8_t* c = client(i).clip();
            // A null clip and an empty one both come back as an empty vector. To tell that an
            // empty clip was really delivered, a test looks at ready().
            if (c != nullptr) out.assign(c, c + client(i).clipLength());
        });
        return out;
    }
    uint32_t clipLength(int i) {
        uint32_t n = 0;
        onLoop([&] { n = client(i).clipLength(); });
        return n;
    }
    int failures(int i) {
        int n = 0;
        onLoop([&] { n = client(i).failures(); });
        return n;
    }
    // Whether the client still holds a timer of its own on the loop.
    bool hasTimers(int i) {
        bool any = false;
        onLoop([&] {
            // Timers are looked up by id and client, so those of the other clients on the same
            // loop do not count.
            any = looper_.hasTimer(AuthFrameClient::TIMER_ATTEMPT, &client(i)) ||
                  looper_.hasTimer(AuthFrameClient::TIMER_RETRY, &client(i));
        });
        return any;
    }

private:
    ClientLooper looper_;
    std::vector<std::unique_ptr<CountingOwner>> owners_;
    std::vector<std::unique_ptr<AuthFrameClient>> clients_;
};

// A UDP socket that takes datagrams and never answers; it counts CONNECTs
// (type 0) and notes when each came.
class SilentPeer {
public:
    SilentPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = loopbackAddr("127.0.0.1", 0);
        bind(fd_, (struct sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        // With port 0 the system picks the port, and getsockname reads it back before the thread
        // starts.
        getsockname(fd_, (struct sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                struct pollfd p = {fd_, POLLIN, 0};
                // The 50 ms limit bounds how long the thread takes to see stop_ when no datagram
                // comes.
                if (poll(&p, 1, 50) != 1) continue;
                uint8_t buf[2048];
                ssize_t n = recv(fd_, buf, sizeof(buf), 0);
                std::lock_guard<std::mutex> g(mu_);
                // Only datagrams of exactly nine bytes with a first byte of 0 are counted; others
                // are read and dropped.
                if (n == 9 && buf[0] == 0) connects_.push_back(monotonicMs());
            }
        });
    }
    ~SilentPeer() {
        // The socket is closed after the join, since the thread polls and reads it until it sees
        // stop_.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::vector<int64_t> connects() {
        // The list is copied under the lock, because the receiving thread may append to it while a
        // test is looking.
        std::lock_guard<std::mutex> g(mu_);
        return connects_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<int64_t> connects_;
};

std::string sha256(const Bytes& b) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Comparing digests keeps a failure readable: it prints two strings of 64 hex digits instead
    // of two whole clips.
    EVP_Digest(b.data(), b.size(), md, &n, EVP_sha256(), nullptr);
    char hex[3];
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        snprintf(hex, sizeof(hex), "%02x", md[i]);
        out += hex;
    }
    return out;
}

TEST(AuthFrameFetchTest, ClipArrivesWholeWithTheUidEscapedInTheRequest) {
    ClipServerRig server;
    ASSERT_TRUE(server.started()) << "no clip (ffmpeg with libx264 and aac is needed)";
    ClientRig clients;
    const std::string uid = "a\"b\\c";  // would break the request's JSON unescaped
    int c = clients.add("127.0.0.1", server.port(), uid);
    clients.pause(c, 101);
    ASSERT_TRUE(waitUntil([&] { return clients.ready(c) == 1; })) << "no clip";
    EXPECT_EQ(server.server().clip(), clients.clip(c));
    auto r = server.requestsFor(101);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(uid, r[0].uid);
    EXPECT_EQ("ok", r[0].mode);
    // The transport said goodbye once the clip was in.
    EXPECT_TRUE(waitUntil([&] { return server.server().disconnects() == 1; }));
    // With the clip in, neither the attempt limit nor the retry may be pending, or it would fire
    // later for a fetch that is already done.
    EXPECT_FALSE(clients.hasTimers(c));
}

struct EdgeCase {
    const char* mode;
    uint32_t length;  // clip length held
};

TEST(AuthFrameFetchTest, LengthAtTheLimitAndEmptyClipAreAccepted) {
    ClipServerRig server(RigOptions{{"clip-fault", "201:limit,202:empty"}});
    ASSERT_TRUE(server.started());
    ClientRig clients;
    const EdgeCase cases[] = {{"limit", 0x200000}, {"empty", 0}};
    for (int i = 0; i < 2; ++i) {
        int c = clients.add("127.0.0.1", server.port());
        // The stream id selects the fault, 201 for limit and 202 for empty, so the order of
        // `cases` must match the clip-fault option. The mode string itself is only used in failure
        // messages.
        clients.pause(c, 201 + i);
        ASSERT_TRUE(waitUntil([&] { return clients.ready(c) == 1; })) << cases[i].mode;
        EXPECT_EQ(cases[i].length, clients.clipLength(c)) << cases[i].mode;
        EXPECT_EQ(cases[i].length, clients.clip(c).size()) << cases[i].mode;
        EXPECT_EQ(0, clients.failures(c)) << cases[i].mode;
    }
}

TEST(AuthFrameFetchTest, FivePercentLossStillDeliversTheClipIntact) {
    ClipServerRig server(RigOptions{{"clip-loss", "5"}, {"clip-seed", "7"}});
    ASSERT_TRUE(server.started());
    ClientRig clients;
    int c = clients.add("127.0.0.1", server.port());
    clients.pause(c, 101);
    // 40 s leaves room for an attempt that loses too much and hits the 20 s limit, the 5 s pause,
    // and another 15 s for a second try.
    ASSERT_TRUE(waitUntil([&] { return clients.ready(c) == 1; }, std::chrono::milliseconds(40000)));
    EXPECT_EQ(sha256(server.server().clip()), sha256(clients.clip(c)));
}

// Each failure abandons the attempt and asks again 5 s later, for as long
// as the stream stays paused: all cases run side by side on one loop.
TEST(AuthFrameFetchTest, FailedAttemptsAreRetriedFiveSecondsLater) {
    ClipServerRig server(RigOptions{{"clip-fault", "902:overlong,903:short,904:split,905:silent"}});
    ASSERT_TRUE(server.started());
    SilentPeer nobody;
    ClientRig clients;
    struct Case {
        const char* name;
        int streamId;
        // The gap is the time the attempt takes to fail plus the 5 s pause. A quick failure gives
        // about 5000 ms; the silent server gives 20000 + 5000 = 25000 ms, inside 24500 to 35000.
        int minGapMs, maxGapMs;  // first request to the next
    } cases[] = {
        {"unknown stream (server disconnects)", 901, 4800, 12000},
        {"length above 0x200000", 902, 4800, 12000},
        {"length field of 3 bytes", 903, 4800, 12000},
        {"length split over two packets", 904, 4800, 12000},
        {"server silent after the request: the 20 s limit", 905, 24500, 35000},
    };
    std::vector<int> ids;
    for (const Case& k : cases) {
        ids.push_back(clients.add("127.0.0.1", server.port()));
        clients.pause(ids.back(), k.streamId);
    }
    int noServer = clients.add("127.0.0.1", nobody.port());
    clients.pause(noServer, 906);

    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Case& k : cases)
                if (server.requestsFor(k.streamId).size() < 2) return false;
            // Five CONNECTs belong to the first attempt, so the sixth is the start of the second
            // one.
            return nobody.connects().size() >= 6;
        },
        std::chrono::milliseconds(60000)));
    for (size_t i = 0; i < ids.size(); ++i) {
        auto r = server.requestsFor(cases[i].streamId);
        int64_t gap = r[1].ms - r[0].ms;
        EXPECT_GE(gap, cases[i].minGapMs) << cases[i].name;
        EXPECT_LE(gap, cases[i].maxGapMs) << cases[i].name;
        EXPECT_EQ(0, clients.ready(ids[i])) << cases[i].name;
        EXPECT_EQ(0u, clients.clipLength(ids[i])) << cases[i].name;
        // At least one, not exactly one: the wait lasts until the slowest case has asked twice,
        // about 25 s, and by then the quick cases have failed several times.
        EXPECT_GE(clients.failures(ids[i]), 1) << cases[i].name;
    }
    // No server: five CONNECTs 400 ms apart, the attempt fails 2 s after
    // the first, the next one starts 5 s after that.
    auto k = nobody.connects();
    for (int i = 1; i < 5; ++i) EXPECT_LT(k[(size_t)i] - k[(size_t)i - 1], 1500) << "CONNECT " << i;
    // The fifth CONNECT goes out at 1600 ms, the attempt fails at 2000 ms and the next one starts
    // at 7000 ms, so this gap is about 5400 ms and the span from the first CONNECT about 7000 ms.
    EXPECT_GE(k[5] - k[4], 4800) << "no server";
    EXPECT_LE(k[5] - k[0], 12000) << "no server";
    EXPECT_EQ(0, clients.ready(noServer));
}

// A resume in any phase leaves no clip, transport, lookup or timer, and no
// attempt follows. The phases run side by side on one loop.
TEST(AuthFrameFetchTest, ResumeInAnyPhaseLeavesNothingBehind) {
    ClipServerRig server(RigOptions{{"clip-fault", "912:silent,913:stall,915:overlong"}});
    ASSERT_TRUE(server.started());
    SilentPeer nobody;
    // A name server that never answers keeps a lookup under way (port 53
    // needs root: without it that phase is left out).
    std::string ns = pickNameServerAddress();
    HostileDnsPeer mute;
    std::unique_ptr<ResolverFile> resolver;
    if (!ns.empty()) {
        // The handler returns an empty list of replies for every query, so the lookup of
        // clips.test stays open until the resume.
        ASSERT_TRUE(mute.start(ns, [](const std::vector<uint8_t>&) { return std::vector<HostileDnsPeer::Reply>(); }));
        resolver.reset(new ResolverFile({ns}));
    }
    ClientRig clients;
    int resolving = -1;
    if (!ns.empty()) {
        resolving = clients.add("clips.test", server.port());
        clients.pause(resolving, 101);
    }
    int connecting = clients.add("127.0.0.1", nobody.port());
    int requesting = clients.add("127.0.0.1", server.port());
    int receiving = clients.add("127.0.0.1", server.port());
    int holding = clients.add("127.0.0.1", server.port());
    int waiting = clients.add("127.0.0.1", server.port());
    // Each stream id holds its client in one phase: 911 has its CONNECT unanswered, 912 has asked
    // and hears nothing, 913 has part of a clip, 101 has the whole clip, and 915 has failed once
    // and sits in the 5 s pause.
    clients.pause(connecting, 911);
    clients.pause(requesting, 912);
    clients.pause(receiving, 913);
    clients.pause(holding, 101);
    clients.pause(waiting, 915);
    ASSERT_TRUE(waitUntil([&] {
        // Every client must have reached its phase before the first resume, or a phase would go
        // untested. What the peers have received shows this for the open attempts, and the
        // client's own counters for the other two.
        return !nobody.connects().empty() && server.requestsFor(912).size() == 1 &&
               server.requestsFor(913).size() == 1 && clients.ready(holding) == 1 &&
               clients.failures(waiting) == 1 && (resolving < 0 || !mute.queries().empty());
    }));
    // The half clip of the stalled reply is on its way.
    usleep(300 * 1000);
    int disconnectsBefore = server.server().disconnects();  // the holding client's
    std::vector<int> all = {connecting, requesting, receiving, holding, waiting};
    if (resolving >= 0) all.push_back(resolving);
    for (int c : all) clients.resume(c);
    // These checks do not wait: streamResume() has to clear everything before it returns, not at
    // some later turn of the loop.
    for (int c : all) {
        EXPECT_EQ(0u, clients.clipLength(c)) << c;
        EXPECT_TRUE(clients.clip(c).empty()) << c;
        EXPECT_FALSE(clients.hasTimers(c)) << c;
        bool busy = true;
        clients.onLoop([&] { busy = clients.client(c).busy(); });
        EXPECT_FALSE(busy) << c;
    }
    // The two open conversations were closed from the client's side.
    EXPECT_TRUE(waitUntil([&] { return server.server().disconnects() >= disconnectsBefore + 2; }));
    // A new attempt would show in one of these counts: a lookup as a DNS query, a connection to
    // the silent peer as a CONNECT, and one to the clip server as a request.
    size_t connects = nobody.connects().size();
    size_t requests = server.server().requests().size();
    size_t queries = mute.queries().size();
    usleep(6000 * 1000);  // past the retry delay: nothing may come
    EXPECT_EQ(connects, nobody.connects().size());
    EXPECT_EQ(requests, server.server().requests().size());
    EXPECT_EQ(queries, mute.queries().size());
}

TEST(AuthFrameFetchTest, HostNameIsResolvedFirst) {
    std::string ns = pickNameServerAddress();
    TAVIK_NEED(!ns.empty(), "root inside scripts/netns, for a name server on port 53");
    Dnsmasq dns;
    // The name maps to the loopback address the clip server is bound to, so the clip can arrive
    // only if the lookup's answer was used.
    ASSERT_TRUE(dns.start(ns, {"--host-record=clips.test,127.0.0.1"}));
    ResolverFile resolver({ns});
    ClipServerRig server;
    ASSERT_TRUE(server.started());
    ClientRig clients;
    int c = clients.add("clips.test", server.port());
    clients.pause(c, 101);
    ASSERT_TRUE(waitUntil([&] { return clients.ready(c) == 1; }));
    EXPECT_EQ(server.server().clip(), clients.clip(c));
}

// The ffmpeg clip rewritten to the test channel's PAT and PMT: ffprobe sees
// the channel's PIDs and ffmpeg decodes it without complaint.
TEST(AuthFrameFetchTest, RewrittenClipCarriesTheLivePidsAndDecodes) {
    ClipServerRig server;
    ASSERT_TRUE(server.started());
    SimStream channel;
    std::string error;
    ASSERT_TRUE(channel.load(testChannelPath(), SimStreamConfig(), 0, &error)) << error;
    int liveVideo = 0, liveAudio = 0, livePmt = 0;
    // Two packets are enough here, as patPmt() holds just the channel's PAT and PMT.
    TAVIK_NEED(AuthFrameClient::findPids(channel.patPmt(), 2 * kTs, &liveVideo, &liveAudio, &livePmt),
               "an H.264 and AAC test channel (ffmpeg with libx264)");
    int clipVideo = 0, clipAudio = 0, clipPmt = 0;
    ASSERT_TRUE(AuthFrameClient::findPids(server.server().clip().data(), (int)server.server().clip().size(),
                                          &clipVideo, &clipAudio, &clipPmt));
    // If both used the same PIDs, ffprobe would report the live values even when nothing had been
    // rewritten.
    ASSERT_NE(liveVideo, clipVideo) << "the clip must use PIDs of its own";

    ClientRig clients;
    int c = clients.add("127.0.0.1", server.port());
    clients.pause(c, 101);
    ASSERT_TRUE(waitUntil([&] { return clients.ready(c) == 1; }));
    // A damaged live PAT and PMT leave the clip as it came.
    Bytes damaged(channel.patPmt(), channel.patPmt() + 2 * kTs);
    // Clearing the sync byte makes the PAT packet invalid. Both this table and the null pointer
    // after it must leave every byte of the clip alone, which the comparison below checks before
    // the real rewrite.
    damaged[0] = 0;
    clients.onLoop([&] {
        clients.client(c).replacePids(damaged.data());
        clients.client(c).replacePids(nullptr);
    });
    EXPECT_EQ(server.server().clip(), clients.clip(c));
    clients.onLoop([&] { clients.client(c).replacePids(channel.patPmt()); });
    Bytes rewritten = clients.clip(c);

    char dir[] = "/tmp/authframeXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/clip.ts";
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(rewritten.data(), 1, rewritten.size(), f);
        // Closing the file flushes what is still buffered, so ffprobe and ffmpeg find the complete
        // clip.
        fclose(f);
    }
    char expected[64];
    // With live PIDs 0x100 and 0x101 this gives the lines "h264,0x100" and "aac,0x101".
    snprintf(expected, sizeof(expected), "h264,0x%x\naac,0x%x\n", liveVideo, liveAudio);
    // Each stream is listed under its program, then on its own.
    std::string probe = runCommand("ffprobe -v error -show_entries stream=codec_name,id -of csv=p=0 " + shellQuote(path));
    EXPECT_EQ(std::string(expected) + "\n" + expected, probe);
    // At this log level ffmpeg prints errors only, and 2>&1 puts them into the captured text. The
    // exact match therefore asks for a zero exit status and no decoding error at all.
    EXPECT_EQ("status 0\n", runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) +
                                       " -f null - 2>&1; echo status $?"));
    std::string frames = runCommand(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
        shellQuote(path));
    // atoi gives 0 for text that is not a number, so an error message instead of a count fails
    // here as well.
    EXPECT_GE(atoi(frames.c_str()), 40) << frames;
    runCommand("rm -rf " + shellQuote(dir));
}

// Malformed clips served whole: the scan and the rewrite stay inside the
// buffer the client allocated at the announced length.
TEST(AuthFrameFetchTest, MalformedClipsAreRewrittenWithoutReadingPastThem) {
    // Every byte of the tail has the sync value, so it looks like the start of a packet and only
    // its length, 97 of 188 bytes, tells that it is not one.
    Bytes tail(97, 0x47);
    const std::pair<const char*, Bytes> clips[] = {
        {"odd length", [&] {
             Bytes b = join({pat(0x1300), pmt(0x1300, 0x300, 0x301), es(0x300, true, 1)});
             b.insert(b.end(), tail.begin(), tail.end());
             return b;
         }()},
        {"PCR PID 0x1FFF first, program 0 in the PAT, section lengths past the packet", [&] {
             Bytes b = join({tsPacket(0, true, patPayload({{0, 0x10}, {1, 0x1300}})),
                             tsPacket(0x1300, true, pmtPayload(0x1fff, {{0x1b, 0x300, 0}, {0x0f, 0x301, 0}}, 0, 0xfff)),
                             tsPacket(0x1300, true, pmtPayload(0x300, {{0x1b, 0x300, 0}, {0x0f, 0x301, 0}}, 0, 0xfff)),
                             es(0x300, true, 1), es(0x301, true, 2)});
             // Five packets less 5 bytes are 935, so the audio packet at the end is cut to 183
             // bytes. It must keep its old PID, while the four whole packets before it are open to
             // the rewrite.
             b.resize(b.size() - 5);
             return b;
         }()},
    };
    Bytes live = livePatPmt();
    for (auto& k : clips) {
        char dir[] = "/tmp/authframeXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        std::string path = std::string(dir) + "/clip.ts";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(k.second.data(), 1, k.second.size(), f);
        fclose(f);
        {
            ClipServerRig server(RigOptions(), path);
            ASSERT_TRUE(server.started()) << k.first;
            ClientRig clients;
            int c = clients.add("127.0.0.1", server.port());
            clients.pause(c, 101);
            ASSERT_TRUE(waitUntil([&] { return clients.ready(c) == 1; })) << k.first;
            clients.onLoop([&] { clients.client(c).replacePids(live.data()); });
            Bytes out = clients.clip(c);
            ASSERT_EQ(k.second.size(), out.size()) << k.first;
            EXPECT_EQ(0, memcmp(out.data(), live.data(), kTs)) << k.first << ": PAT";
            int v = 0, a = 0, p = 0;
            // `out` is a copy, so it can be scanned on this thread. The tables found in it must
            // now be the live ones, although the clip came with 0x300 and 0x301.
            EXPECT_TRUE(AuthFrameClient::findPids(out.data(), (int)out.size(), &v, &a, &p)) << k.first;
            EXPECT_EQ(0x100, v) << k.first;
            EXPECT_EQ(0x101, a) << k.first;
            // The integer division rounds down to whole packets: 661 bytes give 564 and leave a
            // tail of 97, and 935 give 752 and leave 183. The tail must be the same as in the file
            // that was served.
            size_t whole = out.size() / kTs * kTs;
            EXPECT_EQ(Bytes(k.second.begin() + (long)whole, k.second.end()), Bytes(out.begin() + (long)whole, out.end()))
                << k.first << ": the cut packet";
        }
        runCommand("rm -rf " + shellQuote(dir));
    }
}

}  // namespace
