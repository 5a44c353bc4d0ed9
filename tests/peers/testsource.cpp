/*
 * Plays a chunk-serving peer on one UDP socket, driven by the loop's callbacks. A datagram passes
 * size, header and stream checks, then either opens a session or must match the one stored for its
 * sender's address. An entry of a block request is sent at once, parked in held_ or refused, and a
 * timer revisits held_ as the live edges advance. Answers leave through send(), which applies the
 * simulated loss first and the upload rate second. sessions_, held_ and the token bucket have no
 * lock and belong to the loop's thread, while stats_ is guarded by lock_.
 */
#include "testsource.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "simloop.h"
#include "simoptions.h"
#include "simstream.h"
#include "simwire.h"

namespace {

// Peer messages as a source sees them.
const uint8_t kConnect = 0, kConnectOk = 1, kHave = 7, kBlockReq = 8, kChunkData = 9, kNoBlock = 10,
              kKeepAlive = 11, kLeave = 12;
const uint16_t kFlagCount = 0x0008, kFlagRange = 0x0004, kFlagMap = 0x0002, kFlagToken = 0x0040;
const uint16_t kVersion = 0x0100;
const size_t kIdentitySize = 80;
const size_t kTokenSize = 16;
const size_t kChunkSize = 1316;
const size_t kClearTail = 4;  // the last 4 bytes of a chunk travel in the clear
// Must stay equal to the number of bits in a request's mask byte, since bit c stands for chunk c
// of the block. Block 100 covers chunks 800 to 807.
const uint64_t kChunksPerBlock = 8;
// A chunk datagram: header, count, chunk number, length, chunk.
const size_t kChunkDatagram = 15 + 4 + 8 + 2 + kChunkSize;
const int kHeldCheckMs = 20;
const int kSessionTimeoutMs = 60000;

// The user id of an 80-byte identity block: bytes 4 to 19, up to the
// first zero. The block carries no marker; a readable user id is the test.
bool identityReadable(const SimSecrets& s, const uint8_t* block) {
    uint8_t plain[kIdentitySize];
    if (!simAes(s.engineKey, block, plain, kIdentitySize, false)) return false;
    size_t n = 0;
    // The id may fill all 16 bytes without a zero. A byte outside printable ASCII before the first
    // zero refuses the block, and so does a zero in byte 4, which leaves n at 0.
    while (n < 16 && plain[4 + n] != 0) {
        if (plain[4 + n] < 0x20 || plain[4 + n] > 0x7e) return false;
        n++;
    }
    return n > 0;
}

}  // namespace

void TestSource::addOptions(SimOptions& o) {
    o.add("source-port", "0", "UDP port of the test source (0: any free port; the tracker lists it)");
    o.add("source-type", "0", "peer type the tracker lists the source with (0, 1 or 2)");
    o.add("source-loss", "0", "share of the source's datagrams to drop, 0 to 1");
    o.add("source-seed", "1", "seed of the loss pattern");
    o.add("source-hold-ms", "10000", "how long a request for a block not yet produced is held");
    o.add("source-rate", "0", "upload rate of each source in kbit/s over all its datagrams; datagrams past it "
          "are dropped as on a saturated uplink (0: unlimited)");
    o.add("source-burst-ms", "100", "depth of the upload rate's bucket in milliseconds of the rate");
    o.add("sources", "1", "number of test sources (each on its own port, all listed by the tracker)");
    o.add("source-whole-blocks", "", "with an upload rate: a block whose missing chunks do not all fit the rate now "
          "is answered \"no such block\" instead of being sent in part", true);
}

// The streams are kept as plain pointers and not owned, so they must outlive the source. No socket
// is opened here; that is left to start().
TestSource::TestSource(const SimOptions& o, const SimSecrets& secrets, std::vector<const SimStream*> streams,
                       int index)
    : SimSpeaker(o.flag("quiet")),
      host_(o.get("bind")),
      ip_(0),
      wantPort_(o.getInt("source-port", 0) != 0 ? (int)o.getInt("source-port", 0) + index : 0),
      type_((uint8_t)o.getInt("source-type", 0)),
      holdMs_((int)o.getInt("source-hold-ms", 10000)),
      secrets_(secrets),
      streams_(std::move(streams)),
      loop_(nullptr),
      fd_(-1),
      heldTimer_(0),
      expiryTimer_(0),
      lossRng_((uint32_t)(o.getInt("source-seed", 1) + index)),
      loss_(o.getDouble("source-loss", 0)),
      boundPort_(0),
      rateBytesPerMs_(o.getDouble("source-rate", 0) * 1000 / 8 / 1000),
      wholeBlocks_(o.flag("source-whole-blocks")),
      tokens_(0),
      tokensMs_(0) {
    // Room for at least one whole datagram, so a low rate still sends.
    bucketBytes_ = std::max(rateBytesPerMs_ * (double)o.getInt("source-burst-ms", 100), (double)kSimMaxDatagram);
    // The bucket starts full, so the first burst is not throttled. Example: 8000 kbit/s is 1000
    // bytes per ms, and a burst of 100 ms gives a bucket of 100000 bytes.
    tokens_ = bucketBytes_;
    if (host_.empty()) host_ = "127.0.0.1";
    if (type_ > 2) type_ = 0;
}

TestSource::~TestSource() { stop(); }

bool TestSource::start(SimLoop& loop) {
    loop_ = &loop;
    uint32_t ip = 0;
    uint16_t port = 0;
    // With port 0 the system picks one, so the port actually bound comes back through the last
    // argument and is published in boundPort_ for other threads.
    fd_ = simBindUdp("source", host_, wantPort_, &ip, &port);
    if (fd_ < 0) return false;
    // Bursts of whole request tables go out at once.
    int buf = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    ip_ = ip;
    boundPort_ = port;
    loop.addFd(fd_, [this] { onReadable(); });
    heldTimer_ = loop.addTimer(kHeldCheckMs, [this] { releaseHeld(); }, true);
    expiryTimer_ = loop.addTimer(1000, [this] { expireSessions(); }, true);
    return true;
}

// May be called twice or without a successful start(): a negative fd_ returns before loop_ is
// touched. The destructor calls it too, so the loop must still exist then unless the source was
// stopped earlier.
void TestSource::stop() {
    if (fd_ < 0) return;
    loop_->removeFd(fd_);
    loop_->cancelTimer(heldTimer_);
    loop_->cancelTimer(expiryTimer_);
    close(fd_);
    fd_ = -1;
}

void TestSource::describe(FILE* out) const {
    fprintf(out, "source: udp %s:%u, peer type %u, loss %.1f %%, upload %s\n", host_.c_str(), port(), type_,
            loss_.load() * 100,
            rateBytesPerMs_ > 0 ? (std::to_string((long long)(rateBytesPerMs_ * 8)) + " kbit/s").c_str() : "unlimited");
}

void TestSource::describeCommands(FILE* out) const {
    fprintf(out, "  loss SHARE          drop this share (0 to 1) of the source's datagrams\n"
                 "  source              the source's counters\n");
}

bool TestSource::command(const std::string& line) {
    if (line.compare(0, 5, "loss ") == 0) {
        // Text that is not a number reads as 0 and turns the loss off. The line printed next shows
        // the value after setLoss() has clamped it, so "loss 3" reports 100 %.
        setLoss(atof(line.c_str() + 5));
        printf("source: loss %.1f %%\n", loss_.load() * 100);
    } else if (line == "source") {
        SourceStats s = stats();
        printf("source: %d sessions, %d connects, %lld chunks sent, %lld dropped, %lld past the rate, %lld bytes, "
               "%d no-block (%d refused whole at the rate), %d held\n",
               s.sessions, s.connects, (long long)s.chunksSent, (long long)s.dropped, (long long)s.rateDropped,
               (long long)s.bytesSent, s.noBlocks, s.shed, s.held);
    } else {
        return false;
    }
    return true;
}

void TestSource::setLoss(double share) { loss_ = share < 0 ? 0 : share > 1 ? 1 : share; }

// Hands out a copy made under the lock, so the counters in it belong together and stay unchanged
// while the caller looks at them.
SourceStats TestSource::stats() const {
    std::lock_guard<std::mutex> g(lock_);
    return stats_;
}

const SimStream* TestSource::stream(uint16_t id) const {
    for (const SimStream* s : streams_)
        if (s->streamId() == id) return s;
    return nullptr;
}

// The pointer leads into the map and stays valid until that session is erased; adding other
// sessions does not move it.
TestSource::Session* TestSource::session(uint32_t ip, uint16_t port) {
    auto it = sessions_.find(key(ip, port));
    return it == sessions_.end() ? nullptr : &it->second;
}

// ---- receiving ----

void TestSource::onReadable() {
    simReadUdp(fd_, [this](const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
        onDatagram(data, len, ip, port);
    });
}

void TestSource::onDatagram(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
    SimHeader h;
    SimReader r;
    // Datagrams for a stream this source does not carry stop here. The handlers below rely on that
    // when they dereference stream(h.streamId) without a check.
    if (len > kSimMaxDatagram || !r.open(data, len, &h) || stream(h.streamId) == nullptr) return;
    if (h.type == kConnect) {
        onConnect(h, r, ip, port);
        return;
    }
    Session* s = session(ip, port);
    // The address alone is not enough: a datagram with an old session id or another stream's id is
    // ignored, and does not refresh lastSeenMs either.
    if (s == nullptr || s->sessionId != h.sessionId || s->streamId != h.streamId) return;
    s->lastSeenMs = SimLoop::nowMs();
    switch (h.type) {
        case kBlockReq: onBlockRequest(h, r, ip, port); break;
        case kKeepAlive: onKeepAlive(h, ip, port); break;
        case kLeave: onLeave(ip, port); break;
        case kHave:  // sources get no HAVE; nothing to do
        default: break;
    }
}

// CONNECT to a source: version; identity block (buffer with length, 80
// bytes); flag 0x40 and the time token.
void TestSource::onConnect(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port) {
    uint16_t version = 0;
    const uint8_t* identity = nullptr;
    size_t identityLen = 0;
    const uint8_t* token = nullptr;
    uint64_t clockMs = 0;
    // The order matters, because each read moves the reader on to the next item. The length is
    // compared with 80 before identityReadable() runs, since that function reads 80 bytes whatever
    // the length said. A failure is counted but gets no answer.
    bool ok = (h.flags & kFlagToken) && r.u16(&version) && version == kVersion &&
              r.lengthBuf(&identity, &identityLen) && identityLen == kIdentitySize &&
              identityReadable(secrets_, identity) && r.bytes(kTokenSize, &token) &&
              simReadTimeToken(secrets_, token, secrets_.engineKey, &clockMs);
    if (!ok) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.refused++;
        return;
    }
    const SimStream& st = *stream(h.streamId);
    // A repeated CONNECT from the same address overwrites the earlier session, so datagrams
    // carrying the old session id no longer match.
    sessions_[key(ip, port)] = Session{h.sessionId, h.streamId, SimLoop::nowMs()};
    SimWriter w;
    w.begin(kConnectOk, kFlagMap, h.streamId, h.sessionId);
    addMap(w, st);
    w.finish();
    {
        std::lock_guard<std::mutex> g(lock_);
        stats_.connects++;
        stats_.sessions = (int)sessions_.size();
    }
    send(w, ip, port);
    say("source: CONNECT from %s", simAddrText(ip, port).c_str());
}

// Block request from a source's point of view: 9-byte entries {u64 block;
// byte mask of the chunks the engine holds}, to the end of the datagram.
void TestSource::onBlockRequest(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port) {
    const SimStream& st = *stream(h.streamId);
    uint32_t count = 0;
    const uint8_t* range = nullptr;
    // The count and range are not used, but they have to be read when their flags are set, or the
    // entries after them would be parsed from the wrong offset.
    if ((h.flags & kFlagCount) && !r.u32(&count)) return;
    if ((h.flags & kFlagRange) && !r.bytes(10, &range)) return;
    int64_t now = SimLoop::nowMs();
    // An entry is 8 + 1 bytes, so the two reads below cannot fail. A tail shorter than 9 bytes is
    // ignored.
    while (r.remaining() >= 9) {
        uint64_t block = 0;
        uint8_t mask = 0;
        r.u64(&block);
        r.u8(&mask);
        serveEntry(st, ip, port, h.sessionId, block, mask, now);
    }
}

void TestSource::onKeepAlive(const SimHeader& h, uint32_t ip, uint16_t port) {
    const SimStream& st = *stream(h.streamId);
    SimWriter w;
    w.begin(kKeepAlive, kFlagCount | kFlagMap, h.streamId, h.sessionId);
    // The count comes before the map, the order in which a reader expects the items of these two
    // flags.
    w.u32(0);
    addMap(w, st);
    w.finish();
    {
        std::lock_guard<std::mutex> g(lock_);
        stats_.keepalives++;
    }
    send(w, ip, port);
}

void TestSource::onLeave(uint32_t ip, uint16_t port) {
    sessions_.erase(key(ip, port));
    // Requests still held for this address go with the session, so the timer has nothing left to
    // release for it. The index stays put after an erase because the next element has moved into
    // its place.
    for (size_t i = 0; i < held_.size();) {
        if (held_[i].ip == ip && held_[i].port == port) held_.erase(held_.begin() + (long)i);
        else ++i;
    }
    std::lock_guard<std::mutex> g(lock_);
    stats_.leaves++;
    stats_.sessions = (int)sessions_.size();
}

// ---- serving ----

void TestSource::serveEntry(const SimStream& st, uint32_t ip, uint16_t port, uint64_t session, uint64_t block,
                            uint8_t mask, int64_t sinceMs) {
    int64_t now = SimLoop::nowMs();
    SimWindow w = st.window(now);
    uint64_t edge = st.edge(now);
    // The first test keeps the products from wrapping: the largest block let through still has
    // (block + 1) * 8 within 64 bits. After it, blocks starting before the window's real start or
    // at or past its end are refused.
    if (block > (UINT64_MAX / kChunksPerBlock) - 1 || block * kChunksPerBlock < w.realStart ||
        block * kChunksPerBlock >= w.end) {
        sendNoBlock(st.streamId(), ip, port, session, block);
        return;
    }
    // A block is sent once its last chunk lies below the edge. With the edge at 803, block 99
    // (chunks 792 to 799) goes out now, while block 100 needs the edge to reach 808 and is held.
    if ((block + 1) * kChunksPerBlock <= edge) {
        sendBlock(st, ip, port, session, block, mask);
        return;
    }
    // Not produced yet: held until it is (a resend replaces the held entry).
    for (Held& hd : held_) {
        if (hd.ip == ip && hd.port == port && hd.block == block) {
            // The mask alone is updated. sinceMs keeps the time of the first request, so resending
            // does not prolong the hold, and the request is not counted again.
            hd.mask = mask;
            return;
        }
    }
    held_.push_back(Held{ip, port, session, st.streamId(), block, mask, sinceMs});
    std::lock_guard<std::mutex> g(lock_);
    // A running total of requests that were held; it does not go down when they are released.
    stats_.held++;
}

void TestSource::releaseHeld() {
    int64_t now = SimLoop::nowMs();
    for (size_t i = 0; i < held_.size();) {
        // A copy, because the entry is erased before its fields are used for the answer.
        Held hd = held_[i];
        const SimStream* st = stream(hd.streamId);
        // Tested before the hold time, so a block that is complete by now is sent even if its wait
        // has just run out.
        if (st != nullptr && (hd.block + 1) * kChunksPerBlock <= st->edge(now)) {
            held_.erase(held_.begin() + (long)i);
            Session* s = session(hd.ip, hd.port);
            // The session may have expired or been replaced while the request waited; the request
            // is then dropped without an answer.
            if (s != nullptr && s->sessionId == hd.sessionId)
                sendBlock(*st, hd.ip, hd.port, hd.sessionId, hd.block, hd.mask);
        } else if (st == nullptr || now - hd.sinceMs > holdMs_) {
            held_.erase(held_.begin() + (long)i);
            if (st != nullptr) sendNoBlock(hd.streamId, hd.ip, hd.port, hd.sessionId, hd.block);
        } else {
            ++i;
        }
    }
}

// One chunk datagram per chunk the engine lacks: flag 0x0008 with the
// chunks received from it (none: a source gets no data), then the chunk
// item. Bytes 0 to 1311 are encrypted with the covering stream key.
void TestSource::sendBlock(const SimStream& st, uint32_t ip, uint16_t port, uint64_t session, uint64_t block,
                           uint8_t mask) {
    // A source that knows its uplink is full refuses the block rather than
    // send part of it (a partial block is of no use to other engines).
    if (wholeBlocks_ && rateBytesPerMs_ > 0) {
        int missing = 0;
        for (uint64_t c = 0; c < kChunksPerBlock; ++c) missing += !(mask & (1u << c));
        // This tops up the bucket without spending from it; send() takes the tokens datagram by
        // datagram. Example: a mask of 0x0f leaves 4 chunks missing, which need 4 * 1345 = 5380
        // bytes.
        if (availableTokens() < (double)(missing * kChunkDatagram)) {
            {
                std::lock_guard<std::mutex> g(lock_);
                stats_.shed++;
            }
            sendNoBlock(st.streamId(), ip, port, session, block);
            return;
        }
    }
    for (uint64_t c = 0; c < kChunksPerBlock; ++c) {
        // A set bit means the engine has the chunk already. For block 100 and mask 0x0f, chunks
        // 804 to 807 are sent.
        if (mask & (1u << c)) continue;
        uint64_t n = block * kChunksPerBlock + c;
        uint8_t data[kChunkSize];
        uint8_t key[16];
        // A chunk the stream cannot supply, or has no key for, is skipped and the rest of the
        // block still goes out.
        if (!st.chunk(n, data) || !st.keyFor(n, key)) continue;
        // Encrypted in place, which is fine because data is this loop's own buffer. The 1312 bytes
        // are exactly 82 AES blocks, so no padding is needed.
        simAes(key, data, data, kChunkSize - kClearTail, true);
        SimWriter w;
        w.begin(kChunkData, kFlagCount, st.streamId(), session);
        w.u32(0);
        w.u64(n);
        w.u16((uint16_t)kChunkSize);
        w.bytes(data, kChunkSize);
        // Cannot fail here: 29 bytes of header and fields plus the chunk make 1345, below the
        // 1500-byte limit.
        w.finish();
        if (send(w, ip, port)) {
            std::lock_guard<std::mutex> g(lock_);
            stats_.chunksSent++;
            stats_.chunksByPort[port]++;
        }
    }
}

// The refusal passes through send() like other datagrams, so it costs tokens and can be lost.
// noBlocks counts it in either case.
void TestSource::sendNoBlock(uint16_t streamId, uint32_t ip, uint16_t port, uint64_t session, uint64_t block) {
    SimWriter w;
    w.begin(kNoBlock, kFlagCount, streamId, session);
    w.u32(0);
    w.u64(block);
    w.finish();
    {
        std::lock_guard<std::mutex> g(lock_);
        stats_.noBlocks++;
    }
    send(w, ip, port);
}

// The source's block map (SimStream::sourceMap): its whole announced
// range, bits set for the blocks wholly produced.
void TestSource::addMap(SimWriter& w, const SimStream& st) {
    SimBlockMap m = st.sourceMap(SimLoop::nowMs());
    w.u64(m.first);
    w.u16((uint16_t)m.bits);
    w.bytes(m.map.data(), m.map.size());
}

void TestSource::expireSessions() {
    int64_t now = SimLoop::nowMs();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // The sweep runs about once a second, so a silent session goes roughly 60 to 61 seconds
        // after its last accepted datagram.
        if (now - it->second.lastSeenMs > kSessionTimeoutMs) it = sessions_.erase(it);
        else ++it;
    }
    std::lock_guard<std::mutex> g(lock_);
    stats_.sessions = (int)sessions_.size();
}

// The uplink: a token bucket of `source-rate` refilled continuously; a
// datagram finding too few tokens is dropped, as a saturated uplink's
// queue would drop it.
double TestSource::availableTokens() {
    int64_t now = SimLoop::nowMs();
    // The first call adds nothing, since there is no earlier time to measure from and the bucket
    // is already full. Later calls add the elapsed time's share, capped at the bucket's depth: 5
    // ms at 1000 bytes per ms add 5000 bytes.
    if (tokensMs_ != 0) tokens_ = std::min(bucketBytes_, tokens_ + (double)(now - tokensMs_) * rateBytesPerMs_);
    tokensMs_ = now;
    return tokens_;
}

bool TestSource::takeTokens(size_t bytes) {
    // Without a rate the bucket is left untouched.
    if (rateBytesPerMs_ <= 0) return true;
    if (availableTokens() < (double)bytes) return false;
    tokens_ -= (double)bytes;
    return true;
}

bool TestSource::send(const SimWriter& w, uint32_t ip, uint16_t port) {
    double loss = loss_.load();
    // The draw lies in [0, 1), so a loss of 1 drops everything. At 0 no number is drawn and the
    // seeded sequence does not advance. A datagram lost here has used no tokens, because the rate
    // is checked afterwards.
    if (loss > 0 && std::uniform_real_distribution<double>(0, 1)(lossRng_) < loss) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.dropped++;
        return false;
    }
    if (!takeTokens(w.size())) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.rateDropped++;
        return false;
    }
    bool sent = simSendUdp(fd_, w.data(), w.size(), ip, port);
    if (sent) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.bytesSent += (int64_t)w.size();
    }
    return sent;
}
