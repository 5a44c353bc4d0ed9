/*
 * Answers NAT-test probes from four UDP sockets, so a client can see which replies reach it and
 * what address it appears to have. Two sockets on adjacent ports take the probes; one on another
 * port and one on a second address serve for answering. A valid probe is recorded, the current
 * settings are copied, and the replies not withheld are sent with the sender's address or a
 * configured one in the body. Settings and the probe list are guarded by lock_, so they can change
 * while the loop runs.
 */
#include "teststunserver.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "simloop.h"
#include "simoptions.h"
#include "simwire.h"

namespace {

const uint8_t kNatTest = 13;
// 1 + 4 + 4 + 2 bytes: sub-type, transaction id, address and port.
const size_t kBodySize = 11;
const uint8_t kProbeA = 0, kProbeA1 = 2, kReplyA = 1, kReplyA1 = 3, kReplyOtherPort = 5, kReplyOtherIp = 6;
const int kPairTries = 64;

// Empty items are skipped, so "5,,6" gives {5, 6}. An item that is not a number becomes 0, which
// matches no reply's sub-type and so withholds nothing.
std::set<int> parseList(const std::string& text) {
    std::set<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.insert(atoi(item.c_str()));
    return out;
}

uint32_t parseIp(const std::string& text) {
    struct in_addr a;
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

}  // namespace

void TestStunServer::addOptions(SimOptions& o) {
    o.add("stun-port", "21213", "UDP port A of the NAT-test server; it also takes A + 1 (0: any free pair)");
    o.add("stun-bind", "", "address of the NAT-test server's ports (default: --bind)");
    o.add("stun-second-ip", "127.0.0.2", "second address the NAT-test server answers from (reply 6)");
    o.add("stun-withhold", "", "NAT-test replies not to send, e.g. 5,6 (sub-types 1, 3, 5, 6)");
    o.add("stun-mapped-ip", "", "mapped address to report instead of the sender's");
    o.add("stun-mapped-port", "0", "mapped port to report in replies 1, 5 and 6 (0: the sender's)");
    o.add("stun-mapped-port2", "0", "mapped port to report in reply 3 (0: the sender's)");
    o.add("stun-swap", "", "send reply 1 from port A + 1 and reply 3 from port A", true);
}

TestStunServer::TestStunServer(const SimOptions& o)
    : SimSpeaker(o.flag("quiet")),
      host_(o.get("stun-bind").empty() ? o.get("bind") : o.get("stun-bind")),
      secondHost_(o.get("stun-second-ip")),
      wantPort_((int)o.getInt("stun-port", 21213)),
      loop_(nullptr),
      fdA_(-1),
      fdA1_(-1),
      fdOther_(-1),
      fdSecond_(-1),
      portA_(0),
      replies_(0),
      withheld_(parseList(o.get("stun-withhold"))),
      fakeIp_(parseIp(o.get("stun-mapped-ip"))),
      fakePort1_((uint16_t)o.getInt("stun-mapped-port", 0)),
      fakePort3_((uint16_t)o.getInt("stun-mapped-port2", 0)),
      swapped_(o.flag("stun-swap")) {
    if (host_.empty()) host_ = "127.0.0.1";
}

TestStunServer::~TestStunServer() { stop(); }

// Ports A and A + 1 on the server's address; with port 0 a free pair is
// searched.
bool TestStunServer::bindPair(uint32_t* ip) {
    for (int i = 0; i < kPairTries; ++i) {
        uint16_t a = 0, a1 = 0;
        uint32_t ip1 = 0;
        fdA_ = simBindUdp("stun", host_, wantPort_, ip, &a);
        if (fdA_ < 0) return false;
        // Port 65535 has no neighbour. fdA1_ then stays -1 and the try counts as failed, like one
        // where the next port is taken.
        if (a < 65535) fdA1_ = simBindUdp("stun", host_, a + 1, &ip1, &a1);
        if (fdA1_ >= 0) {
            portA_ = a;
            return true;
        }
        close(fdA_);
        fdA_ = -1;
        // A fixed port would give the same pair on each try, so it is tried once. With port 0 the
        // system may offer a different port next time.
        if (wantPort_ != 0) return false;
    }
    fprintf(stderr, "stun: no free pair of adjacent ports\n");
    return false;
}

bool TestStunServer::start(SimLoop& loop) {
    loop_ = &loop;
    uint32_t ip = 0, ip2 = 0;
    uint16_t other = 0, second = 0;
    if (!bindPair(&ip)) return false;
    fdOther_ = simBindUdp("stun", host_, 0, &ip, &other);
    fdSecond_ = simBindUdp("stun", secondHost_, 0, &ip2, &second);
    if (fdOther_ < 0 || fdSecond_ < 0) {
        // Some of the four sockets may be open by now; stop() closes those and skips the ones
        // still at -1.
        stop();
        return false;
    }
    // The number passed on tells onReadable() which socket woke up: 0 for port A, 1 for A + 1, 2
    // for the other port, 3 for the second address.
    loop.addFd(fdA_, [this] { onReadable(0); });
    loop.addFd(fdA1_, [this] { onReadable(1); });
    // Whatever comes back on the answering-only sockets is read and dropped.
    loop.addFd(fdOther_, [this] { onReadable(2); });
    loop.addFd(fdSecond_, [this] { onReadable(3); });
    return true;
}

// Each descriptor is reset to -1 after closing, so a second call, such as the destructor's after
// an explicit stop, does nothing.
void TestStunServer::stop() {
    for (int* fd : {&fdA_, &fdA1_, &fdOther_, &fdSecond_}) {
        if (*fd < 0) continue;
        if (loop_ != nullptr) loop_->removeFd(*fd);
        close(*fd);
        *fd = -1;
    }
}

void TestStunServer::describe(FILE* out) const {
    fprintf(out, "stun: udp %s:%u and %u, second address %s\n", host_.c_str(), port(), port() + 1,
            secondHost_.c_str());
}

void TestStunServer::describeCommands(FILE* out) const {
    fprintf(out, "  stun withhold LIST  NAT-test replies not to send (e.g. 5,6; empty: none)\n"
                 "  stun mapped IP P1 P3  report this mapping (0.0.0.0 0 0: the real one)\n"
                 "  stun swap on|off    send replies 1 and 3 from each other's port\n"
                 "  stun probes         how many probes came\n");
}

bool TestStunServer::command(const std::string& line) {
    if (line.compare(0, 5, "stun ") != 0) return false;
    std::string rest = line.substr(5);
    if (rest.compare(0, 8, "withhold") == 0) {
        // The list starts after "withhold" and one space: "withhold 5,6" yields "5,6". The bare
        // word gives an empty set, which lets all replies through again.
        setWithheld(parseList(rest.size() > 9 ? rest.substr(9) : ""));
    } else if (rest.compare(0, 7, "mapped ") == 0) {
        char ip[32] = {0};
        unsigned p1 = 0, p3 = 0;
        // The address is enough; ports left out stay 0 and mean the sender's port. The width of 31
        // leaves room for the terminator in ip.
        if (sscanf(rest.c_str() + 7, "%31s %u %u", ip, &p1, &p3) < 1) return false;
        setFakeMapping(parseIp(ip), (uint16_t)p1, (uint16_t)p3);
    } else if (rest == "swap on" || rest == "swap off") {
        setSwapped(rest == "swap on");
    } else if (rest == "probes") {
        printf("stun: %zu probes, %d replies\n", probes().size(), repliesSent());
    } else {
        return false;
    }
    return true;
}

void TestStunServer::setWithheld(const std::set<int>& subTypes) {
    std::lock_guard<std::mutex> g(lock_);
    withheld_ = subTypes;
}

void TestStunServer::setFakeMapping(uint32_t ip, uint16_t port1, uint16_t port3) {
    std::lock_guard<std::mutex> g(lock_);
    fakeIp_ = ip;
    fakePort1_ = port1;
    fakePort3_ = port3;
}

void TestStunServer::setSwapped(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    swapped_ = on;
}

// Returns a copy, so the caller can walk the list while new probes are being added.
std::vector<StunProbe> TestStunServer::probes() const {
    std::lock_guard<std::mutex> g(lock_);
    return probes_;
}

void TestStunServer::clearProbes() {
    std::lock_guard<std::mutex> g(lock_);
    probes_.clear();
}

void TestStunServer::onReadable(int which) {
    int fd = which == 0 ? fdA_ : which == 1 ? fdA1_ : which == 2 ? fdOther_ : fdSecond_;
    simReadUdp(fd, [this, which](const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
        if (which <= 1) onProbe(which, data, len, ip, port);
    });
}

// A probe: header of type 13, body {sub-type; u32 transaction id; u32 ip;
// u16 port} with zeros in the address fields.
void TestStunServer::onProbe(int which, const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
    SimHeader h;
    SimReader r;
    uint8_t sub = 0;
    uint32_t transaction = 0;
    // open() comes first because the header's fields are filled by it. The address fields of the
    // probe must be present but are not read.
    if (len > kSimMaxDatagram || !r.open(data, len, &h) || h.type != kNatTest || r.remaining() < kBodySize ||
        !r.u8(&sub) || !r.u32(&transaction))
        return;
    // Probe 0 belongs on port A, probe 2 on port A + 1; anything else is
    // not answered.
    if (!((which == 0 && sub == kProbeA) || (which == 1 && sub == kProbeA1))) return;
    std::set<int> withheld;
    uint16_t fake1, fake3;
    bool swapped;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Recorded before the withheld set is applied, so a probe counts even when it gets no
        // reply. The settings are copied because reply() locks lock_ itself, and holding this
        // non-recursive mutex across those calls would deadlock.
        probes_.push_back(StunProbe{SimLoop::nowMs(), which, sub, transaction, h.sessionId, ip, port});
        withheld = withheld_;
        fake1 = fakePort1_;
        fake3 = fakePort3_;
        swapped = swapped_;
    }
    say("stun: probe %u from %s", sub, simAddrText(ip, port).c_str());
    if (sub == kProbeA) {
        // Probe 0 can bring three replies, each from a different socket. Swapping affects replies
        // 1 and 3 alone; 5 and 6 keep their own sockets.
        if (!withheld.count(kReplyA)) reply(swapped ? fdA1_ : fdA_, kReplyA, h.sessionId, transaction, ip, port, fake1);
        if (!withheld.count(kReplyOtherPort)) reply(fdOther_, kReplyOtherPort, h.sessionId, transaction, ip, port, fake1);
        if (!withheld.count(kReplyOtherIp)) reply(fdSecond_, kReplyOtherIp, h.sessionId, transaction, ip, port, fake1);
    } else if (!withheld.count(kReplyA1)) {
        reply(swapped ? fdA_ : fdA1_, kReplyA1, h.sessionId, transaction, ip, port, fake3);
    }
}

void TestStunServer::reply(int fd, uint8_t subType, uint64_t sessionId, uint32_t transaction, uint32_t ip,
                           uint16_t port, uint16_t fakePort) {
    uint32_t mappedIp;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The address and the port are replaced independently: a configured address with port 0 is
        // reported together with the sender's real port.
        mappedIp = fakeIp_ != 0 ? fakeIp_ : ip;
    }
    uint16_t mappedPort = fakePort != 0 ? fakePort : port;
    SimWriter w;
    w.begin(kNatTest, 0, 0, sessionId);
    w.u8(subType);
    w.u32(transaction);
    uint8_t addr[6];
    memcpy(addr, &mappedIp, 4);  // network order, as the socket saw it
    // The port goes high byte first, unlike the writer's little-endian u16, so it is placed by
    // hand. Port 21213 is 0x52DD and is stored as 52 DD.
    addr[4] = (uint8_t)(mappedPort >> 8);
    addr[5] = (uint8_t)mappedPort;
    w.bytes(addr, sizeof(addr));
    if (!w.finish()) return;
    // The reply goes to the address the probe came from, even when the body reports a different
    // one. Only replies the socket accepted are counted.
    if (simSendUdp(fd, w.data(), w.size(), ip, port)) replies_++;
}
