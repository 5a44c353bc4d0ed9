/*
 * Serves one short TS clip over a small reliable protocol on UDP, with its own acknowledgements,
 * send window and resends. onDatagram() finds the conversation by the sender's address, onData()
 * puts the request bytes in order, onRequest() decodes them and picks a reply mode, and queue()
 * and transmit() send the answer. A repeating timer resends packets and forgets idle peers.
 * start() must come first, since it binds the socket and registers both callbacks on the loop. The
 * port, the request list and the disconnect count are guarded by a mutex.
 */
#include "simclipserver.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "simloop.h"
#include "simoptions.h"

namespace {

enum { kConnect = 0, kConnectOk = 1, kData = 2, kAck = 3, kDisconnect = 4 };
// One type byte, then conversation id, sequence, acknowledgement and payload length at offsets 1,
// 3, 5 and 7, two bytes apiece: 1 + 4 * 2 = 9.
const size_t kHeader = 9;
const size_t kMaxPayload = 1391;
const size_t kWindow = 5;        // DATA packets unacknowledged
const int kHeld = 10;            // client DATA held ahead of the in-order point
const int kResendMs = 400;
const int kTickMs = 20;
const int kIdleMs = 60000;       // a conversation nobody speaks on is forgotten
const size_t kMaxRequest = 1024;
// One more than kLimit, which is 2097152 bytes (2 MiB). Mode "overlong" announces this length,
// while "limit" announces kLimit and sends that much.
const uint32_t kOverLimit = 0x200001;
const uint32_t kLimit = 0x200000;
const int kDefaultPort = 21344;

// The names setMode() accepts. onRequest() may also record "malformed", which cannot be set.
const char* const kModes[] = {"ok", "unknown", "overlong", "limit", "empty", "short", "split", "stall", "silent"};

// Little-endian whatever the host: the bytes 0x34 0x12 read as 0x1234.
uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The cast comes before the shift because a 32-bit shift would lose the upper half of the address.
uint64_t addrKey(uint32_t ip, uint16_t port) { return (uint64_t)ip << 16 | port; }

std::string defaultClipPath() {
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    std::string dir = cache != nullptr && *cache != '\0' ? cache
                      : home != nullptr && *home != '\0' ? std::string(home) + "/.cache"
                                                         : std::string("/tmp");
    return dir + "/tavik/operator-sim-clip.ts";
}

bool readAll(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file counts as a failure, since an empty clip_ means there is nothing to serve.
    return !out->empty();
}

}  // namespace

bool simGenerateClip(const std::string& path, std::string* error) {
    // Without a slash, rfind() gives npos and dir equals the whole path; for "/clip.ts" dir is
    // empty. The test below skips mkdir in both cases.
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && dir != path && system(("mkdir -p '" + dir + "'").c_str()) != 0) {
        *error = "cannot create " + dir;
        return false;
    }
    // ffmpeg writes under a name with the process id, and the rename follows its success, so a
    // half-made clip does not appear at `path` and two simulators do not write to the same file.
    std::string tmp = path + ".part" + std::to_string(getpid());
    // testsrc (not the channel's testsrc2) and PIDs 0x1300 (PMT), 0x300 on.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=640x360:rate=25 "
                      "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 -c:v libx264 -preset veryfast -g 25 "
                      "-b:v 800k -c:a aac -b:a 64k -mpegts_pmt_start_pid 0x1300 -mpegts_start_pid 0x300 "
                      "-f mpegts '" + tmp + "' 2>/dev/null";
    if (system(cmd.c_str()) == 0 && rename(tmp.c_str(), path.c_str()) == 0) return true;
    // Reached when either ffmpeg or the rename failed; removes what was left behind.
    unlink(tmp.c_str());
    *error = "ffmpeg could not make the clip " + path;
    return false;
}

void SimClipServer::addOptions(SimOptions& o) {
    o.add("clip-port", "21344", "UDP port of the placeholder-clip server (0: any free port)");
    o.add("clip-ts", "", "TS clip to serve (default: made by ffmpeg on first use in ~/.cache/tavik)");
    o.add("clip-scramble", "0x5c", "scramble constant of the clip request (the engine's clip_scramble)");
    o.add("clip-loss", "0", "percent of the clip server's datagrams dropped, both ways");
    o.add("clip-seed", "1", "seed of the clip server's losses");
    o.add("clip-fault", "", "STREAM:MODE,... reply modes (ok unknown overlong limit empty short split stall silent)");
}

SimClipServer::SimClipServer(const SimOptions& o, std::vector<uint16_t> streams)
    : SimSpeaker(o.flag("quiet")),
      host_(o.get("bind")),
      wantPort_((int)o.getInt("clip-port", 21344)),
      scramble_((uint8_t)strtol(o.get("clip-scramble").c_str(), nullptr, 0)),
      loss_(o.getDouble("clip-loss") / 100.0),
      random_((uint32_t)o.getInt("clip-seed", 1)),
      streams_(std::move(streams)),
      clipPath_(o.get("clip-ts")),
      loop_(nullptr),
      fd_(-1),
      tickTimer_(0),
      boundPort_(0),
      disconnects_(0) {
    if (host_.empty()) host_ = "127.0.0.1";
    if (clipPath_.empty()) clipPath_ = defaultClipPath();
    // Key -1 holds the mode for streams in streams_ without an entry of their own.
    modes_[-1] = "ok";
    std::stringstream faults(o.get("clip-fault"));
    std::string one;
    // "101:stall,102:empty" sets two streams. A bad entry is reported and the remaining ones still
    // apply.
    while (std::getline(faults, one, ',')) {
        size_t colon = one.find(':');
        if (colon == std::string::npos || !setMode(atoi(one.c_str()), one.substr(colon + 1)))
            fprintf(stderr, "clip: bad --clip-fault entry %s\n", one.c_str());
    }
}

SimClipServer::~SimClipServer() { stop(); }

// Names must match exactly; an unknown one leaves the earlier mode in place.
bool SimClipServer::setMode(int streamId, const std::string& mode) {
    for (const char* m : kModes) {
        if (mode == m) {
            modes_[streamId] = mode;
            return true;
        }
    }
    return false;
}

bool SimClipServer::start(SimLoop& loop) {
    // The other servers go on without a clip: every request is refused.
    std::string error;
    // An unreadable path given with --clip-ts is generated too, not just the default one. If that
    // fails, clip_ stays empty, which onRequest() checks.
    if (access(clipPath_.c_str(), R_OK) != 0 && !simGenerateClip(clipPath_, &error)) {
        fprintf(stderr, "clip: %s; every clip request is refused\n", error.c_str());
    } else if (!readAll(clipPath_, &clip_)) {
        fprintf(stderr, "clip: cannot read %s; every clip request is refused\n", clipPath_.c_str());
    }
    loop_ = &loop;
    uint32_t ip = 0;
    uint16_t port = 0;
    // Programs that never pause a stream run side by side without choosing
    // a clip port: the default one, when busy, gives way to a free one.
    bool defaultPort = wantPort_ == kDefaultPort;
    // A busy port other than the default makes start() fail instead of moving to a free one.
    fd_ = simBindUdp("clip", host_, wantPort_, &ip, &port);
    if (fd_ < 0 && defaultPort) {
        fprintf(stderr, "clip: taking a free port instead\n");
        fd_ = simBindUdp("clip", host_, 0, &ip, &port);
    }
    if (fd_ < 0) return false;
    {
        std::lock_guard<std::mutex> g(lock_);
        boundPort_ = port;
    }
    loop.addFd(fd_, [this] { onReadable(); });
    tickTimer_ = loop.addTimer(kTickMs, [this] { tick(); }, true);
    return true;
}

void SimClipServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(), and keeps
    // loop_ from being used when start() did not get as far as a socket.
    if (fd_ < 0) return;
    // The descriptor leaves the loop before it is closed, so the loop does not watch a number the
    // system may hand out again.
    loop_->removeFd(fd_);
    loop_->cancelTimer(tickTimer_);
    close(fd_);
    fd_ = -1;
}

void SimClipServer::describe(FILE* out) const {
    fprintf(out, "clip: udp %s:%u (%zu-byte clip %s, loss %.1f%%)\n", host_.c_str(), port(), clip_.size(),
            clipPath_.c_str(), loss_ * 100);
}

void SimClipServer::describeCommands(FILE* out) const {
    fprintf(out, "  clip [STREAM] MODE   clip replies (ok unknown overlong limit empty short split stall silent)\n");
}

bool SimClipServer::command(const std::string& line) {
    if (line.compare(0, 5, "clip ") != 0) return false;
    std::stringstream words(line.substr(5));
    std::string a, b;
    words >> a >> b;
    // "clip stall" changes the default under -1; "clip 101 stall" changes stream 101 alone, which
    // then keeps its own mode when the default changes.
    bool ok = b.empty() ? setMode(-1, a) : setMode(atoi(a.c_str()), b);
    say(ok ? "clip: mode %s" : "clip: unknown mode %s", line.c_str() + 5);
    return true;
}

uint16_t SimClipServer::port() const {
    std::lock_guard<std::mutex> g(lock_);
    return boundPort_;
}

int SimClipServer::disconnects() const {
    std::lock_guard<std::mutex> g(lock_);
    return disconnects_;
}

std::vector<ClipRequest> SimClipServer::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

void SimClipServer::record(const ClipRequest& r) {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(r);
}

// Used for arriving and leaving datagrams alike, so both draw from the one generator that
// --clip-seed starts.
bool SimClipServer::lose() {
    if (loss_ <= 0) return false;
    return std::uniform_real_distribution<double>(0, 1)(random_) < loss_;
}

// ---- datagrams ----

void SimClipServer::onReadable() {
    simReadUdp(fd_, [this](const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
        if (!lose()) onDatagram(data, len, ip, port);
    });
}

void SimClipServer::onDatagram(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
    if (len < kHeader) return;
    size_t payloadLen = get16(data + 7);
    // The stated payload length must match the datagram exactly; truncated or padded ones are
    // dropped without an answer.
    if (len != kHeader + payloadLen || payloadLen > kMaxPayload) return;
    uint8_t type = data[0];
    uint16_t convId = get16(data + 1);
    uint16_t seq = get16(data + 3);
    uint16_t ack = get16(data + 5);
    uint64_t key = addrKey(ip, port);
    auto it = conversations_.find(key);

    if (type == kConnect) {
        // A repeated connect with the same id keeps the conversation and just gets another
        // kConnectOk, so a lost reply does not reset the transfer.
        if (it == conversations_.end() || it->second.convId != convId) {
            // A new conversation from this address replaces an old one.
            Conversation c;
            c.ip = ip;
            c.port = port;
            c.convId = convId;
            // With 0 as the last delivered number, the client's first DATA is expected to be
            // number 1, like the server's own.
            c.lastDelivered = 0;
            c.answered = false;
            c.nextSeq = 1;
            c.lastHeardMs = SimLoop::nowMs();
            it = conversations_.insert_or_assign(key, std::move(c)).first;
            say("clip: connect from %s", simAddrText(ip, port).c_str());
        }
        sendPacket(it->second, kConnectOk, 0, nullptr, 0);
        return;
    }
    if (it == conversations_.end() || it->second.convId != convId) return;
    Conversation& c = it->second;
    c.lastHeardMs = SimLoop::nowMs();
    switch (type) {
        case kData:
            // DATA carries an acknowledgement as well; handling it first opens the send window
            // before the payload is looked at.
            onAck(c, ack);
            onData(c, seq, data + kHeader, payloadLen);
            break;
        case kAck:
            onAck(c, ack);
            break;
        case kDisconnect:
            {
                std::lock_guard<std::mutex> g(lock_);
                disconnects_++;
            }
            say("clip: %s disconnected", simAddrText(ip, port).c_str());
            // `c` refers into the erased entry and must not be used after this.
            conversations_.erase(it);
            break;
        default:
            break;
    }
}

void SimClipServer::onAck(Conversation& c, uint16_t ack) {
    if (c.inFlight.empty()) return;
    // Cumulative: everything up to `ack` arrived. Only packets on the wire
    // can be acknowledged.
    uint16_t d = (uint16_t)(ack - c.inFlight.front().seq);
    // `d` is a 16-bit distance from the oldest packet and so survives wrap-around: with 65534 in
    // front, ack 1 gives 3 and releases 65534, 65535, 0 and 1. An older ack gives a large distance
    // and is ignored, as ack 0 against a first packet 1 gives 65535. A sentMs of 0 marks a packet
    // not sent yet.
    if (d >= c.inFlight.size() || c.inFlight[d].sentMs == 0) return;
    c.inFlight.erase(c.inFlight.begin(), c.inFlight.begin() + d + 1);
    // Fills the freed window places at once instead of waiting for the next tick.
    transmit(c);
}

void SimClipServer::onData(Conversation& c, uint16_t seq, const uint8_t* payload, size_t len) {
    // Distance modulo 65536. With 5 delivered, number 5 gives 0, 6 gives 1, 15 gives 10 and is
    // still held, 16 gives 11 and is refused, and the old 4 gives 65535.
    uint16_t k = (uint16_t)(seq - c.lastDelivered);
    if (k == 0 || k > kHeld) {
        // The answer matters for a repeat: the earlier acknowledgement may have been lost, and the
        // client could not move on without another.
        sendPacket(c, kAck, 0, nullptr, 0);  // a repeat, or outside the window
        return;
    }
    c.ahead[seq].assign(payload, payload + len);
    // A packet beyond a gap is held without an acknowledgement until the missing one arrives.
    if (k > 1) return;
    // Deliver what follows in order.
    for (;;) {
        // The cast wraps the number, so 65535 is followed by 0.
        auto next = c.ahead.find((uint16_t)(c.lastDelivered + 1));
        if (next == c.ahead.end()) break;
        c.request.insert(c.request.end(), next->second.begin(), next->second.end());
        c.lastDelivered = next->first;
        c.ahead.erase(next);
    }
    // One acknowledgement covers the whole run: with 2 and 3 held, the arrival of 1 is answered
    // with 3.
    sendPacket(c, kAck, 0, nullptr, 0);
    if (!c.answered) onRequest(c);
}

// Runs after in-order deliveries until `answered` is set. A request is a two-byte length and that
// many scrambled bytes, possibly spread over several packets, so too few bytes mean waiting for
// more.
void SimClipServer::onRequest(Conversation& c) {
    if (c.request.size() < 2) return;
    size_t n = get16(c.request.data());
    // Refuses as soon as the length is known, without waiting for the body.
    if (n > kMaxRequest) {
        say("clip: request of %zu bytes from %s refused", n, simAddrText(c.ip, c.port).c_str());
        c.answered = true;
        sendPacket(c, kDisconnect, 0, nullptr, 0);
        return;
    }
    if (c.request.size() < 2 + n) return;
    c.answered = true;
    std::string text;
    // Subtracts the constant modulo 256, then inverts the bits. With 0x5c, byte 0xe0 becomes 0x84
    // and then 0x7b, the character '{'.
    for (size_t i = 0; i < n; ++i) text.push_back((char)(uint8_t) ~(uint8_t)(c.request[2 + i] - scramble_));

    ClipRequest r;
    r.ms = SimLoop::nowMs();
    r.ip = c.ip;
    r.port = c.port;
    r.streamId = -1;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // isObject() has to come before the lookups, because jsoncpp raises an error when an array or
    // a number is indexed by name.
    bool parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject() &&
                  root["uid"].isString() && root["streamid"].isInt();
    if (parsed) {
        r.uid = root["uid"].asString();
        r.streamId = root["streamid"].asInt();
    }
    bool known = false;
    for (uint16_t s : streams_) known = known || s == r.streamId;
    auto own = modes_.find(r.streamId);
    // A stream's own entry wins even if the stream is not served. With 101 served, default "ok"
    // and 202 set to "empty", 101 gets "ok", 202 "empty" and 303 "unknown".
    r.mode = !parsed ? "malformed" : own != modes_.end() ? own->second : known ? modes_[-1] : "unknown";
    if (clip_.empty() && r.mode != "silent") r.mode = "unknown";
    // Malformed and unknown requests are recorded too, before the reply is sent.
    record(r);
    say("clip: request %s from %s: stream %d, %s", parsed ? "parsed" : "not parsed",
        simAddrText(c.ip, c.port).c_str(), r.streamId, r.mode.c_str());

    uint8_t len[4];
    if (r.mode == "ok" || r.mode == "overlong" || r.mode == "split") {
        put32(len, r.mode == "overlong" ? kOverLimit : (uint32_t)clip_.size());
        if (r.mode == "split") {
            // queue() starts a new packet on each call, so the four length bytes travel in two
            // DATA packets.
            queue(c, len, 2);
            queue(c, len + 2, 2);
        } else {
            queue(c, len, 4);
        }
        queue(c, clip_.data(), clip_.size());
    } else if (r.mode == "limit") {
        put32(len, kLimit);
        queue(c, len, 4);
        // clip_ cannot be empty here, because an empty clip has already turned the mode into
        // "unknown"; otherwise the filling loop would not end.
        std::vector<uint8_t> big;
        big.reserve(kLimit);
        while (big.size() < kLimit) big.insert(big.end(), clip_.begin(), clip_.end());
        // Whole copies of the clip usually overshoot, so the tail is cut to match the announced
        // length.
        big.resize(kLimit);
        queue(c, big.data(), big.size());
    } else if (r.mode == "empty") {
        put32(len, 0);
        queue(c, len, 4);
    } else if (r.mode == "short") {
        put32(len, (uint32_t)clip_.size());
        // Three of the four length bytes: the client cannot complete even the length.
        queue(c, len, 3);
    } else if (r.mode == "stall") {
        put32(len, (uint32_t)clip_.size());
        queue(c, len, 4);
        // Announces the full size but stops halfway: a clip of 1001 bytes ends after 500.
        queue(c, clip_.data(), clip_.size() / 2);
    } else if (r.mode == "silent") {
        // Acknowledged above; nothing follows.
    } else {
        // Also reached by "malformed". The conversation stays in the map until the client
        // disconnects, replaces it or falls silent for kIdleMs.
        sendPacket(c, kDisconnect, 0, nullptr, 0);
        return;
    }
    transmit(c);
}

void SimClipServer::queue(Conversation& c, const uint8_t* data, size_t len) {
    // 3000 bytes become packets of 1391, 1391 and 218; a length of 0 queues nothing.
    for (size_t at = 0; at < len; at += kMaxPayload) {
        size_t n = std::min(kMaxPayload, len - at);
        c.pending.emplace_back(data + at, data + at + n);
    }
}

// Moves pending packets into the window, then sends those that are new or have waited kResendMs.
// Packets leave the window through onAck().
void SimClipServer::transmit(Conversation& c) {
    while (c.inFlight.size() < kWindow && !c.pending.empty()) {
        Outgoing o;
        o.seq = c.nextSeq++;
        o.payload = std::move(c.pending.front());
        // Marks the packet as unsent, so the loop below sends it at once and onAck() cannot
        // release it earlier.
        o.sentMs = 0;
        c.pending.pop_front();
        c.inFlight.push_back(std::move(o));
    }
    int64_t now = SimLoop::nowMs();
    for (Outgoing& o : c.inFlight) {
        if (o.sentMs != 0 && now - o.sentMs < kResendMs) continue;
        o.sentMs = now;
        sendPacket(c, kData, o.seq, o.payload.data(), o.payload.size());
    }
}

void SimClipServer::tick() {
    int64_t now = SimLoop::nowMs();
    for (auto it = conversations_.begin(); it != conversations_.end();) {
        // lastHeardMs moves with packets from the client, not with resends, so a vanished client
        // is not sent to for ever.
        if (now - it->second.lastHeardMs > kIdleMs) {
            it = conversations_.erase(it);
            continue;
        }
        transmit(it->second);
        ++it;
    }
}

void SimClipServer::sendPacket(const Conversation& c, uint8_t type, uint16_t seq, const uint8_t* payload,
                               size_t len) {
    // The buffer holds one full packet; callers must keep `len` within kMaxPayload, as queue()
    // does by splitting.
    uint8_t d[kHeader + kMaxPayload];
    d[0] = type;
    put16(d + 1, c.convId);
    put16(d + 3, seq);
    put16(d + 5, type == kData || type == kAck ? c.lastDelivered : 0);
    put16(d + 7, (uint16_t)len);
    if (len > 0) memcpy(d + kHeader, payload, len);
    // The caller does not learn of the loss: a dropped DATA packet counts as sent and goes out
    // again after kResendMs, while a dropped acknowledgement is replaced when the client repeats
    // its packet.
    if (lose()) return;
    simSendUdp(fd_, d, kHeader + len, c.ip, c.port);
}
