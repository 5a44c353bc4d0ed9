/*
 * Plays both sides of a video-on-demand service over UDP in one object: a router socket that hands
 * out session ids and peer addresses, and peer sockets that send file chunks. The loop calls the
 * router or peer handler for a readable socket, which checks the datagram header, walks the
 * payload with a cursor and builds the answer with begin(), put calls and finish(). The two sides
 * meet in validSessions_: a peer accepts a CONNECT only with an id the router gave and still
 * holds. After that the peer keeps its own map from session to file. Handlers run on the loop's
 * thread, while other threads turn atomic knobs and copy events and counters under lock_.
 */
#include "testvod.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "simloop.h"
#include "simoptions.h"
#include "simwire.h"

namespace {

// The VOD datagram: {u8 type; u8 flags; u64 session id; u16 payload
// length}, then the items. Integers little-endian.
const size_t kHeader = 12;
const uint8_t kConnect = 0, kConnectRsp = 1, kRouterKeepalive = 2, kPeerInfo = 3, kRouterLeave = 4,
              kPeerConnect = 5, kConnectOk = 6, kDisconnect = 7, kKeepalive = 8, kData = 9, kRequests = 10,
              kQuery = 12, kQueryReply = 13;
// The token flag is demanded on a CONNECT to a peer, the exchange flag on a CONNECT to the router;
// the router's answer carries the exchange flag too.
const uint8_t kFlagToken = 1, kFlagExchange = 2;

typedef std::vector<uint8_t> Bytes;

// Leaves the payload length at zero, because it is known only once the items are in. finish() must
// therefore be the last step before sending.
Bytes begin(uint8_t type, uint8_t flags, uint64_t session) {
    Bytes b(kHeader, 0);
    b[0] = type;
    b[1] = flags;
    simPut64(&b[2], session);
    return b;
}

// Fills bytes 10 and 11 with the size less the header: a 62-byte datagram gets 50. The field has
// 16 bits, so a payload must stay below 65536 bytes.
void finish(Bytes* b) { simPut16(&(*b)[10], (uint16_t)(b->size() - kHeader)); }

void put(Bytes* b, const uint8_t* p, size_t n) { b->insert(b->end(), p, p + n); }

// Writes the form that Cursor::withLength reads: a 2-byte length, then the bytes. An empty item
// still takes its two length bytes.
void putWithLength(Bytes* b, const Bytes& item) {
    uint8_t len[2];
    simPut16(len, (uint16_t)item.size());
    put(b, len, 2);
    put(b, item.data(), item.size());
}

// A cursor over a received datagram's payload.
struct Cursor {
    const uint8_t* p;
    size_t left;
    // Hands out a pointer into the datagram, not a copy, so it is good only as long as the receive
    // buffer. When too few bytes are left it fails without moving. Comparing n with left before
    // touching p keeps the pointer inside the datagram.
    bool take(size_t n, const uint8_t** out) {
        if (n > left) return false;
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    // On failure the two length bytes may already be consumed, so callers give up on the datagram
    // rather than try another reading.
    bool withLength(const uint8_t** out, size_t* n) {
        const uint8_t* l;
        if (!take(2, &l)) return false;
        *n = simGet16(l);
        return take(*n, out);
    }
};

// Milliseconds since the Unix epoch. Real time is used, not a monotonic clock, because the value
// goes into the key exchange as the router's time and is stored beside the token clock.
int64_t wallMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Turns two digits at a time into one byte, so "00112233..." gives 0x00, 0x11, 0x22, 0x33. When it
// returns false after the length check, out may be partly written.
bool parseHexId(const std::string& hex, uint8_t out[16]) {
    if (hex.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        if (sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = (uint8_t)v;
    }
    return true;
}

}  // namespace

// The constructor reads these options back by the same names, so a renamed option has to change in
// both places.
void TestVod::addOptions(SimOptions& o) {
    o.add("vod-router-port", "0", "UDP port of the VOD router (0: any free port; 21354 is the engine's default)");
    o.add("vod-file", "", "file the VOD peers serve (default: the channel's TS file)");
    o.add("vod-file-id", "00112233445566778899aabbccddeeff", "file id of the served file, 32 hex digits");
    o.add("vod-peers", "1", "number of VOD peers (0 to 64)");
    o.add("vod-segment-size", "1048576", "segment size of the file info");
    o.add("vod-chunk-size", "1024", "chunk size of the file info (at most 1380)");
    o.add("vod-router-knows-size", "1", "1: the router's CONNECT RSP carries the file size; 0: a zero record");
    o.add("vod-peers-know-size", "1", "1: the peers answer file-info queries");
    o.add("vod-loss", "0", "share of the peers' data datagrams to drop, 0 to 1");
    o.add("vod-delay-ms", "0", "delay of every peer answer to a request");
    o.add("vod-wrong-session", "", "peers answer with another session id", true);
    o.add("vod-oversize", "0", "bytes added past the chunk to every data item");
    o.add("vod-seed", "1", "seed of the loss pattern");
    o.add("vod-silent-peers", "", "peers that answer nothing, by index from 0 (list: 0,2)");
    o.add("vod-short", "0", "bytes left off the end of every data item");
    o.add("vod-router-extra", "0", "bytes the router's size announces past the file's");
}

// Reads the whole served file into memory here, so later changes on disk have no effect. A file
// that cannot be opened just leaves file_ empty; start() is what reports it.
TestVod::TestVod(const SimOptions& o, const SimSecrets& secrets, const std::string& defaultFile)
    : SimSpeaker(o.flag("quiet")),
      host_(o.get("bind")),
      wantRouterPort_((int)o.getInt("vod-router-port", 21354)),
      peerCount_((int)o.getInt("vod-peers", 1)),
      segmentSize_((uint32_t)o.getInt("vod-segment-size", 1048576)),
      chunkSize_((uint16_t)o.getInt("vod-chunk-size", 1024)),
      routerKnowsSize_(o.getInt("vod-router-knows-size", 1) != 0),
      peersKnowSize_(o.getInt("vod-peers-know-size", 1) != 0),
      delayMs_((int)o.getInt("vod-delay-ms", 0)),
      wrongSession_(o.flag("vod-wrong-session")),
      oversize_((int)o.getInt("vod-oversize", 0)),
      fileIdHex_(o.get("vod-file-id")),
      secrets_(secrets),
      loop_(nullptr),
      routerFd_(-1),
      ip_(0),
      rng_((uint32_t)o.getInt("vod-seed", 1)),
      routerPort_(0),
      routerSilent_(false),
      ignoreKeepalives_(false),
      unknownFile_(false),
      peersSilent_(false),
      ignoreConnects_(0),
      badInfo_(INFO_GOOD),
      listed_(-1),
      loss_(o.getDouble("vod-loss")),
      timeOffset_(0),
      silentMask_(0),
      short_((int)o.getInt("vod-short", 0)),
      routerExtra_(o.getInt("vod-router-extra", 0)) {
    if (host_.empty()) host_ = "127.0.0.1";
    {
        // Turns the list into a bit mask: "0,2" sets bits 0 and 2, giving 5. atoi stops at the
        // comma, and the next round starts just after it. Indexes outside 0 to 63 are skipped,
        // since the mask has 64 bits.
        std::string list = o.get("vod-silent-peers");
        uint64_t mask = 0;
        size_t pos = 0;
        while (pos < list.size()) {
            int i = atoi(list.c_str() + pos);
            if (i >= 0 && i < 64) mask |= 1ull << i;
            size_t comma = list.find(',', pos);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        silentMask_ = mask;
    }
    // Cleared first because the result of parseHexId is not looked at: an id of the wrong length
    // would otherwise leave these bytes undefined.
    memset(fileId_, 0, sizeof(fileId_));
    parseHexId(fileIdHex_, fileId_);
    std::string path = o.get("vod-file").empty() ? defaultFile : o.get("vod-file");
    std::ifstream in(path, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (peerCount_ < 0) peerCount_ = 0;
    // The cap matches the 64 bits of silentMask_, so each peer has a bit of its own.
    if (peerCount_ > 64) peerCount_ = 64;
}

TestVod::~TestVod() { stop(); }

// The bytes are read at once, and an empty file counts as unreadable. Adding an id again replaces
// its bytes. An id equal to the main file's has no effect on what is served, as fileFor() looks at
// the main file first.
bool TestVod::addFile(const std::string& idHex, const std::string& path) {
    uint8_t id[16];
    if (!parseHexId(idHex, id)) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return false;
    others_[std::string((const char*)id, 16)] = bytes;
    return true;
}

const std::vector<uint8_t>* TestVod::fileFor(const uint8_t* id) const {
    if (memcmp(id, fileId_, 16) == 0) return &file_;
    // The key is built with an explicit length of 16 because an id may contain zero bytes; the
    // default id even begins with one. Map entries do not move when others are added, so the
    // returned pointer can be kept in a peer's sessions.
    auto it = others_.find(std::string((const char*)id, 16));
    return it == others_.end() ? nullptr : &it->second;
}

// Checks the settings before opening sockets. If a peer's bind fails, the sockets opened so far
// stay registered until stop() or the destructor closes them.
bool TestVod::start(SimLoop& loop) {
    loop_ = &loop;
    if (file_.empty()) {
        fprintf(stderr, "vod: no file to serve\n");
        return false;
    }
    if (chunkSize_ == 0 || chunkSize_ > 1380) {
        fprintf(stderr, "vod: chunk size must be 1 to 1380\n");
        return false;
    }
    uint16_t port = 0;
    routerFd_ = simBindUdp("vod router", host_, wantRouterPort_, &ip_, &port);
    if (routerFd_ < 0) return false;
    routerPort_ = port;
    loop.addFd(routerFd_, [this] { onRouter(); });
    // The vector gets its final size before the loop below takes the address of each element. The
    // callbacks keep those addresses, so growing peers_ later would leave them dangling.
    peers_.resize((size_t)peerCount_);
    for (Peer& p : peers_) {
        uint32_t ip = 0;
        p.fd = simBindUdp("vod peer", host_, 0, &ip, &p.port);
        if (p.fd < 0) return false;
        // Asks for 4 MiB of send buffer, since one request can release a long burst of datagrams.
        // The kernel may grant less, and the result is not checked.
        int size = 4 << 20;
        setsockopt(p.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        Peer* self = &p;
        loop.addFd(p.fd, [this, self] { onPeer(*self); });
    }
    return true;
}

// The router's descriptor doubles as the started mark, which makes a second call, such as the
// destructor's, do nothing. Each descriptor leaves the loop before it is closed, because the
// system may give a closed number to another socket at once.
void TestVod::stop() {
    if (routerFd_ < 0) return;
    loop_->removeFd(routerFd_);
    close(routerFd_);
    routerFd_ = -1;
    for (Peer& p : peers_) {
        if (p.fd < 0) continue;
        loop_->removeFd(p.fd);
        close(p.fd);
        p.fd = -1;
    }
}

// Prints the port actually bound, so it is meaningful after start(); before that the port shows as
// 0.
void TestVod::describe(FILE* out) const {
    fprintf(out, "vod router: udp %s:%u, file %s (%zu bytes, segments %u, chunks %u), %d peers\n", host_.c_str(),
            port(), fileIdHex_.c_str(), file_.size(), segmentSize_, (unsigned)chunkSize_, peerCount_);
}

void TestVod::describeCommands(FILE* out) const {
    fprintf(out, "  vod-silence | vod-speak   router stops / resumes answering\n"
                 "  vod-unknown | vod-known   router answers CONNECT with leave / normally\n"
                 "  vod-peers-silence | vod-peers-speak\n");
}

// Matches whole lines only. In each pair the first word turns the knob on and the second turns it
// off; false tells the caller that the line belongs to someone else.
bool TestVod::command(const std::string& line) {
    if (line == "vod-silence" || line == "vod-speak") {
        routerSilent_ = line == "vod-silence";
    } else if (line == "vod-unknown" || line == "vod-known") {
        unknownFile_ = line == "vod-unknown";
    } else if (line == "vod-peers-silence" || line == "vod-peers-speak") {
        peersSilent_ = line == "vod-peers-silence";
    } else {
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so the caller can walk it while the loop's thread goes on
// appending.
std::vector<VodRouterEvent> TestVod::events() const {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

VodPeerStats TestVod::stats() const {
    std::lock_guard<std::mutex> g(lock_);
    return stats_;
}

// Stamps the event with the loop's clock, not with wallMs(), so ms is not to be compared with
// serverTime.
void TestVod::record(VodRouterEvent e) {
    e.ms = SimLoop::nowMs();
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(e);
}

// Builds 11 bytes: the size in five, the segment size in four, the chunk size in two. The bad
// modes change only what is announced; chunks are still cut by segmentSize_ and chunkSize_. An
// unknown size returns zeros before the mode is looked at.
Bytes TestVod::fileInfoRecord(bool known, size_t fileSize) const {
    Bytes r(11, 0);
    if (!known) return r;
    uint64_t size = fileSize;
    uint32_t seg = segmentSize_;
    uint16_t chunk = chunkSize_;
    switch (badInfo_.load()) {
        case INFO_CHUNK_ZERO:
            chunk = 0;
            break;
        case INFO_SEGMENT_TOO_BIG:
            seg = 64u << 20;
            break;
        case INFO_TOO_MANY_CHUNKS:
            // One chunk more than 2048 per segment: with 1024-byte chunks the segment becomes
            // 2098176 bytes.
            seg = 2049u * chunk;
            break;
        default:
            break;
    }
    // The size's top byte comes first, then its low 32 bits in little-endian order. A 5 GiB file,
    // 0x140000000, gives 1 here and 0x40000000 below.
    r[0] = (uint8_t)(size >> 32);
    simPut32(&r[1], (uint32_t)size);
    simPut32(&r[5], seg);
    simPut16(&r[9], chunk);
    return r;
}

Bytes TestVod::peerList() const {
    Bytes list;
    // A negative listed_ means all peers. The loop also stops at peers_.size(), so a larger number
    // does no harm. An entry is 7 bytes: kind, address, port.
    int n = listed_.load() < 0 ? (int)peers_.size() : listed_.load();
    for (int i = 0; i < n && i < (int)peers_.size(); ++i) {
        uint8_t e[7];
        e[0] = 0;
        memcpy(e + 1, &ip_, 4);
        simPut16(e + 5, peers_[(size_t)i].port);
        put(&list, e, 7);
    }
    if (list.empty()) {
        // The list must not be empty: an address of another kind, never
        // contacted, stands in.
        uint8_t e[7] = {1, 127, 0, 0, 1, 0, 0};
        simPut16(e + 5, 9);
        put(&list, e, 7);
    }
    return list;
}

// ---- router ----

void TestVod::onRouter() {
    simReadUdp(routerFd_, [this](const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
        onRouterDatagram(data, len, ip, port);
    });
}

void TestVod::onRouterDatagram(const uint8_t* d, size_t n, uint32_t ip, uint16_t port) {
    // The stated payload length must fit the datagram exactly: 30 bytes received need a length of
    // 18. The size test comes first so that bytes 10 and 11 exist when read. Other datagrams are
    // dropped without a record.
    if (n < kHeader || kHeader + simGet16(d + 10) != n) return;
    uint8_t type = d[0];
    uint64_t session = simGet64(d + 2);
    Cursor c = {d + kHeader, n - kHeader};
    VodRouterEvent e = {};
    e.ip = ip;
    e.port = port;
    // A silent router still records CONNECTs and keepalives, without checking their content, so a
    // test can count the attempts. A leave is neither recorded nor acted on here.
    if (routerSilent_) {
        e.kind = type == kConnect ? VodRouterEvent::CONNECT_IGNORED : VodRouterEvent::KEEPALIVE;
        e.connectSession = e.routerSession = session;
        if (type == kConnect || type == kRouterKeepalive) record(e);
        return;
    }
    if (type == kConnect) {
        e.connectSession = session;
        const uint8_t *version, *item, *block;
        size_t blockLen = 0;
        SimIdentity id;
        // The reads follow the wire order, and each moves the cursor, so they cannot be swapped:
        // version, a 17-byte item whose last 16 bytes are the file id, then the identity block.
        // The first failure ends the chain, and the sender gets no answer.
        if (!c.take(2, &version) || simGet16(version) != 0x0100 || !c.take(17, &item) ||
            !c.withLength(&block, &blockLen) || !simReadIdentity(secrets_, block, blockLen, &id) ||
            (d[1] & kFlagExchange) == 0) {
            e.kind = VodRouterEvent::CONNECT_REFUSED;
            record(e);
            return;
        }
        // Only well-formed CONNECTs use up the count: with 2 set, the first two go unanswered and
        // the third is served.
        if (ignoreConnects_.load() > 0) {
            ignoreConnects_--;
            e.kind = VodRouterEvent::CONNECT_IGNORED;
            record(e);
            return;
        }
        const std::vector<uint8_t>* file = fileFor(item + 1);
        if (unknownFile_ || file == nullptr) {
            // The router names the connection by its CONNECT's id.
            Bytes b = begin(kRouterLeave, 0, session);
            finish(&b);
            e.kind = VodRouterEvent::UNKNOWN_FILE;
            record(e);
            simSendUdp(routerFd_, b.data(), b.size(), ip, port);
            say("vod router: file not known, leave to %s", simAddrText(ip, port).c_str());
            return;
        }
        // A CONNECT repeated with the same id gets the router id given the first time. The map
        // creates a missing entry as 0, which stands for "none yet", so the random draw is
        // repeated until it is not 0.
        uint64_t& routerSession = routerSessions_[session];
        if (routerSession == 0) {
            do routerSession = simRandom64();
            while (routerSession == 0);
            validSessions_[routerSession] = true;
        }
        // Each answer gets a new server random, even for a repeated CONNECT. The time is kept in a
        // variable so that the event holds exactly the value sent.
        uint8_t serverRandom[8], key[16], exchange[28];
        simRandom(serverRandom, 8);
        simSessionKey(secrets_, id.nonce[id.selector], serverRandom, key);
        uint64_t serverTime = (uint64_t)(wallMs() + timeOffset_.load());
        simKeyExchange(serverRandom, key, serverTime, exchange);
        // The order of the items is part of the format, and the info record has no length before
        // it. With one peer the payload is 30 bytes of exchange, 11 of info and 9 of list: 50, or
        // 62 with the header.
        Bytes b = begin(kConnectRsp, kFlagExchange, routerSession);
        putWithLength(&b, Bytes(exchange, exchange + 28));
        Bytes info = fileInfoRecord(routerKnowsSize_, file->size() + (size_t)routerExtra_.load());
        put(&b, info.data(), info.size());
        putWithLength(&b, peerList());
        finish(&b);
        e.kind = VodRouterEvent::CONNECT;
        e.routerSession = routerSession;
        e.serverTime = serverTime;
        record(e);
        simSendUdp(routerFd_, b.data(), b.size(), ip, port);
        say("vod router: CONNECT from %s, session %016llx", simAddrText(ip, port).c_str(),
            (unsigned long long)routerSession);
    } else if (type == kRouterKeepalive) {
        e.kind = VodRouterEvent::KEEPALIVE;
        e.routerSession = session;
        record(e);
        // The keepalive is already recorded at this point, so a test sees it even when the id is
        // unknown and nothing is sent back.
        if (ignoreKeepalives_ || validSessions_.count(session) == 0) return;
        Bytes b = begin(kPeerInfo, 0, session);
        putWithLength(&b, peerList());
        finish(&b);
        simSendUdp(routerFd_, b.data(), b.size(), ip, port);
    } else if (type == kRouterLeave) {
        e.kind = VodRouterEvent::LEAVE;
        e.routerSession = session;
        record(e);
        // From now on keepalives with this id go unanswered and peers refuse it in a CONNECT.
        // Sessions already open on a peer go on, because peers look in their own map.
        validSessions_.erase(session);
    }
}

// ---- peers ----

void TestVod::onPeer(Peer& p) {
    simReadUdp(p.fd, [this, &p](const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
        onPeerDatagram(p, data, len, ip, port);
    });
}

// Draws a random number only when loss is on, so the same seed and the same sequence of sends drop
// the same datagrams. The draw is below 1, so a loss of 1 drops everything. It takes lock_ when
// dropping, so the caller must not hold it.
void TestVod::peerSend(Peer& p, const Bytes& b, uint32_t ip, uint16_t port, bool mayDrop) {
    if (mayDrop && loss_.load() > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_.load()) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.dropped++;
        return;
    }
    simSendUdp(p.fd, b.data(), b.size(), ip, port);
}

void TestVod::onPeerDatagram(Peer& p, const uint8_t* d, size_t n, uint32_t ip, uint16_t port) {
    if (n < kHeader || kHeader + simGet16(d + 10) != n || peersSilent_) return;
    uint8_t type = d[0];
    // The index is found from the address, so p must be an element of peers_. The test below 64
    // keeps the shift within the mask's width.
    size_t index = (size_t)(&p - peers_.data());
    if (index < 64 && (silentMask_.load() >> index & 1) != 0) {
        if (type == kPeerConnect) {
            std::lock_guard<std::mutex> g(lock_);
            stats_.silentConnects++;
        }
        return;
    }
    uint64_t session = simGet64(d + 2);
    // The wrong id goes into CONNECT OK, keepalive and data answers. A query's answer always
    // carries the real one.
    uint64_t replyId = wrongSession_ ? session + 1 : session;
    Cursor c = {d + kHeader, n - kHeader};
    if (type == kPeerConnect) {
        const uint8_t *version, *block, *token, *item;
        size_t blockLen = 0;
        uint8_t plain[80];
        uint64_t clock = 0;
        // Reads in wire order and stops at the first failure. The block must be exactly 80 bytes
        // because it is decrypted into plain, which has that size. The last test ties the peer to
        // the router: the id must be one that was given and not yet left.
        bool ok = (d[1] & kFlagToken) != 0 && c.take(2, &version) && simGet16(version) == 0x0100 &&
                  c.withLength(&block, &blockLen) && blockLen == 80 &&
                  simAes(secrets_.engineKey, block, plain, 80, false) && plain[4] != 0 && c.take(16, &token) &&
                  simReadTimeToken(secrets_, token, secrets_.engineKey, &clock) && c.take(17, &item) &&
                  fileFor(item + 1) != nullptr && validSessions_.count(session) != 0;
        // Held to the end of the branch, send included. The counters change before the answer
        // leaves, so whoever has seen the answer finds them in stats().
        std::lock_guard<std::mutex> g(lock_);
        if (!ok) {
            stats_.refused++;
            return;
        }
        stats_.connects++;
        stats_.lastTokenClock = (int64_t)clock;
        stats_.lastTokenAtMs = wallMs();
        p.sessions[session] = fileFor(item + 1);
        Bytes b = begin(kConnectOk, 0, replyId);
        finish(&b);
        simSendUdp(p.fd, b.data(), b.size(), ip, port);
        return;
    }
    // Handled before the session check below, so a query needs no CONNECT. The size is the file's
    // real one, without the router's extra bytes. An unserved file gets silence.
    if (type == kQuery) {
        const uint8_t* item;
        if (!peersKnowSize_ || !c.take(17, &item) || fileFor(item + 1) == nullptr) return;
        Bytes b = begin(kQueryReply, 0, session);
        Bytes info = fileInfoRecord(true, fileFor(item + 1)->size());
        put(&b, info.data(), info.size());
        finish(&b);
        {
            std::lock_guard<std::mutex> g(lock_);
            stats_.queries++;
        }
        simSendUdp(p.fd, b.data(), b.size(), ip, port);
        return;
    }
    // The remaining types need a CONNECT to this same peer first. Without this test the lookup
    // below would insert a null file pointer and then follow it.
    if (p.sessions.count(session) == 0) return;
    const std::vector<uint8_t>& served = *p.sessions[session];
    if (type == kKeepalive) {
        Bytes b = begin(kKeepalive, 0, replyId);
        finish(&b);
        {
            std::lock_guard<std::mutex> g(lock_);
            stats_.keepalives++;
        }
        simSendUdp(p.fd, b.data(), b.size(), ip, port);
    } else if (type == kDisconnect) {
        p.sessions.erase(session);
        std::lock_guard<std::mutex> g(lock_);
        stats_.disconnects++;
    } else if (type == kRequests) {
        const uint8_t* list;
        size_t len = 0;
        // An entry has 6 bytes: a 4-byte segment, a group of eight chunks, and a mask. A list that
        // does not divide evenly is dropped whole; an empty one counts as a request that yields no
        // chunks.
        if (!c.withLength(&list, &len) || len % 6 != 0) return;
        std::vector<Bytes> out;
        for (size_t i = 0; i < len; i += 6) {
            uint32_t segment = simGet32(list + i);
            uint8_t group = list[i + 4], mask = list[i + 5];
            for (int k = 0; k < 8; ++k) {
                // A set bit means the chunk is not wanted: mask 0xFE asks only for the group's
                // first chunk.
                if (mask & (1 << k)) continue;
                uint32_t chunk = (uint32_t)group * 8 + (uint32_t)k;
                // With the default sizes, segment 1, group 2 and bit 3 give chunk 19 at 1048576 +
                // 19 * 1024 = 1068032. The 64-bit casts keep large files from overflowing.
                uint64_t offset = (uint64_t)segment * segmentSize_ + (uint64_t)chunk * chunkSize_;
                // Skips chunks that start past the file's end or past their segment. With segments
                // of 4096 and chunks of 1024, chunk 4 would start in the next segment, so it is
                // not sent.
                if (offset >= served.size() || (uint64_t)chunk * chunkSize_ >= segmentSize_) continue;
                size_t take = chunkSize_;
                // The file's last chunk may be short: in a 2500-byte file, chunk 2 starts at 2048
                // and has 452 bytes.
                if (offset + take > served.size()) take = (size_t)(served.size() - offset);
                size_t extra = (size_t)oversize_;
                int cut = short_.load();
                // Applied after the trim to the file's end. A cut of 24 turns 1024 into 1000; a
                // cut as large as the chunk or larger leaves 1 byte.
                if (cut > 0) take = take > (size_t)cut ? take - (size_t)cut : 1;
                Bytes b = begin(kData, 0, replyId);
                uint8_t head[8];
                simPut32(head, segment);
                simPut16(head + 4, (uint16_t)chunk);
                // The stated length includes the extra bytes, so an oversized item still agrees
                // with its datagram and differs only from the chunk size.
                simPut16(head + 6, (uint16_t)(take + extra));
                put(&b, head, 8);
                put(&b, served.data() + offset, take);
                // Bytes past the chunk: what follows in the file, or a filler.
                for (size_t x = 0; x < extra; ++x)
                    b.push_back(offset + take + x < served.size() ? served[offset + take + x] : 0xEE);
                finish(&b);
                out.push_back(b);
            }
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            stats_.requests++;
            // Counts chunks before loss and delay, so a dropped one appears both here and in
            // dropped.
            stats_.chunksSent += (int64_t)out.size();
        }
        if (delayMs_ > 0) {
            Peer* self = &p;
            // The datagrams are captured by value, because out is gone when the timer fires. The
            // loss draw also happens then, with the loss set at that moment.
            loop_->addTimer(delayMs_, [this, self, out, ip, port] {
                for (const Bytes& b : out) peerSend(*self, b, ip, port, true);
            }, false);
        } else {
            for (const Bytes& b : out) peerSend(p, b, ip, port, true);
        }
    }
}
