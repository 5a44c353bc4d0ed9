/*
 * Answers the engines' UDP datagrams on one socket and keeps a table of sessions keyed by a random
 * tracker id. A readable socket leads through header parsing to a handler per message type, which
 * updates the table, records an event and, except for a leave or a dropped datagram, builds an
 * outgoing datagram. CONNECT creates the session and its key; REPORT keeps it alive and needs the
 * id that CONNECT handed out. Both answers end in the same step, which appends keys, peers and the
 * paused flag. Sessions are touched without a lock because they stay on the loop's thread, while
 * events and the bound port sit behind a mutex for other threads.
 */
#include "testtracker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simloop.h"
#include "simoptions.h"
#include "simstream.h"
#include "simwire.h"

namespace {

// Message types and flags of the tracker protocol.
const uint8_t kConnect = 0, kConnectRsp = 1, kReport = 4, kReportRsp = 5, kPunch = 6, kLeave = 12, kKill = 14;
const uint16_t kFlagPeers = 0x0002, kFlagWindow = 0x0004, kFlagPatPmt = 0x0008, kFlagIdentity = 0x0010,
               kFlagError1 = 0x0020, kFlagKeys = 0x0100, kFlagTimeShift = 0x0200, kFlagSamples = 0x0400,
               kFlagToken = 0x0800, kFlagPaused = 0x1000, kFlagUpnp = 0x2000, kFlagWantPeers = 0x0001;
const uint8_t kPeerUpnp = 14;
const uint16_t kVersion = 0x0100;
// At 7 bytes an entry this caps the peer list at 350 bytes.
const size_t kMaxListedPeers = 50;

// Wall-clock time is used for the key exchange alone; expiry and event times use the loop's
// monotonic clock, which a clock adjustment does not move. Example: 5 s and 250000000 ns give
// 5250.
int64_t wallMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void TestTracker::addOptions(SimOptions& o) {
    o.add("tracker-port", "21212", "UDP port of the tracker (0: any free port)");
    o.add("uid", "", "accept only this user id (default: any)");
    o.add("key", "", "accept only this key (default: any)");
    o.add("list-engines-as", "-1", "peer type given to engines in peer lists (-1: as they report)");
    o.add("session-timeout", "30", "seconds after which a silent session is forgotten");
    o.add("pause-after", "0", "seconds after start to report the stream paused (0: never)");
    o.add("resume-after", "0", "seconds after start to report it playing again");
    o.add("silence-after", "0", "seconds after start to stop answering (0: never)");
    o.add("speak-after", "0", "seconds after start to answer again");
    o.add("kill-after", "0", "seconds after start to send KILL to every session (0: never)");
}

// Opens nothing yet: fd_ stays -1 until start(), and that value is what makes stop() a no-op.
// Seconds become milliseconds for the session timeout, so 30 is kept as 30000. The stream pointers
// are borrowed and must stay valid as long as the tracker answers.
TestTracker::TestTracker(const SimOptions& o, const SimSecrets& secrets, std::vector<const SimStream*> streams)
    : SimSpeaker(o.flag("quiet")),
      host_(o.get("bind")),
      wantPort_((int)o.getInt("tracker-port", 21212)),
      uid_(o.get("uid")),
      key_(o.get("key")),
      listedEngineType_((int)o.getInt("list-engines-as", -1)),
      sessionTimeoutMs_((int)(o.getDouble("session-timeout", 30) * 1000)),
      pauseAfter_(o.getDouble("pause-after")),
      resumeAfter_(o.getDouble("resume-after")),
      silenceAfter_(o.getDouble("silence-after")),
      speakAfter_(o.getDouble("speak-after")),
      killAfter_(o.getDouble("kill-after")),
      secrets_(secrets),
      streams_(std::move(streams)),
      loop_(nullptr),
      fd_(-1),
      expiryTimer_(0),
      paused_(false),
      silent_(false),
      boundPort_(0) {
    if (host_.empty()) host_ = "127.0.0.1";
}

// The loop holds callbacks that capture this object, so they have to be withdrawn before it goes
// away.
TestTracker::~TestTracker() { stop(); }

bool TestTracker::start(SimLoop& loop) {
    loop_ = &loop;
    uint32_t ip = 0;
    uint16_t port = 0;
    // Binding comes first: on failure nothing has been registered with the loop, so there is
    // nothing to undo. With wanted port 0 the port actually obtained comes back in the local
    // variable.
    fd_ = simBindUdp("tracker", host_, wantPort_, &ip, &port);
    if (fd_ < 0) return false;
    {
        std::lock_guard<std::mutex> g(lock_);
        boundPort_ = port;
    }
    loop.addFd(fd_, [this] { onReadable(); });
    // Expiry is checked once a second, so with a 30 s timeout a silent session disappears
    // somewhere between 30 and about 31 s after its last valid message.
    expiryTimer_ = loop.addTimer(1000, [this] { expireSessions(); }, true);
    struct Timed {
        double after;
        SimLoop::Task task;
    } timed[] = {
        {pauseAfter_, [this] { setPaused(true); }},
        {resumeAfter_, [this] { setPaused(false); }},
        {silenceAfter_, [this] { setSilent(true); }},
        {speakAfter_, [this] { setSilent(false); }},
        {killAfter_, [this] { killSessions(0); }},
    };
    // Zero and negative delays register no timer. Each timer fires once, and the delay is rounded
    // down to whole milliseconds, so 1.5 becomes 1500.
    for (Timed& t : timed)
        if (t.after > 0) commandTimers_.push_back(loop.addTimer((int)(t.after * 1000), t.task, false));
    return true;
}

// May be called repeatedly, or without a successful start. The descriptor leaves the loop before
// it is closed, since the system may hand the same number to another socket. Sessions, events and
// the last bound port are kept.
void TestTracker::stop() {
    if (fd_ < 0) return;
    loop_->removeFd(fd_);
    loop_->cancelTimer(expiryTimer_);
    for (int id : commandTimers_) loop_->cancelTimer(id);
    commandTimers_.clear();
    close(fd_);
    fd_ = -1;
}

void TestTracker::describe(FILE* out) const {
    fprintf(out, "tracker: udp %s:%u (%s credentials)\n", host_.c_str(), port(),
            uid_.empty() && key_.empty() ? "any" : "only the configured");
    for (const SimStream* s : streams_) {
        // The window is taken for the present moment, so the live edge and key chunk printed here
        // move on between calls.
        SimWindow w = s->window(SimLoop::nowMs());
        fprintf(out,
                "  stream %u: %.0f chunks/s (%.0f kbit/s), %lld chunks in the file, base chunk %llu, "
                "live edge %llu, key chunk %llu, key period %llu chunks\n",
                s->streamId(), s->chunksPerSecond(), s->bytesPerSecond() * 8 / 1000, (long long)s->fileChunks(),
                (unsigned long long)s->baseChunk(), (unsigned long long)s->edge(SimLoop::nowMs()),
                (unsigned long long)w.key, (unsigned long long)s->keyPeriod());
    }
}

void TestTracker::describeCommands(FILE* out) const {
    fprintf(out, "  pause | resume      report the stream paused / playing\n"
                 "  silence | speak     stop / resume answering the engines\n"
                 "  kill [STREAM]       send KILL to every session (of STREAM)\n"
                 "  sessions            list the sessions\n");
}

// Returns false for a line that is not one of its own commands, leaving it unhandled.
bool TestTracker::command(const std::string& line) {
    if (line == "pause" || line == "resume") {
        setPaused(line == "pause");
    } else if (line == "silence" || line == "speak") {
        setSilent(line == "silence");
    } else if (line == "kill" || line.compare(0, 5, "kill ") == 0) {
        // The number starts after the five characters of the prefix: "kill 7" gives stream 7,
        // while a bare "kill" is only four long and gives 0, which means every stream.
        killSessions(line.size() > 5 ? (uint16_t)atoi(line.c_str() + 5) : 0);
    } else if (line == "sessions") {
        for (auto& it : sessions_)
            printf("  session %016llx stream %u from %s type %u upnp port %u\n", (unsigned long long)it.first,
                   it.second.streamId, simAddrText(it.second.ip, it.second.port).c_str(), it.second.peerType,
                   it.second.upnpPort);
    } else {
        return false;
    }
    return true;
}

// Nothing is pushed to the engines; they learn of the change from the flag in their next CONNECT
// or REPORT answer.
void TestTracker::setPaused(bool paused) {
    paused_ = paused;
    say("tracker: stream %s", paused ? "paused" : "playing");
}

// While silent, datagrams are still read from the socket but discarded before parsing, so they
// leave no event and do not refresh a session. A silence longer than the session timeout therefore
// also loses the sessions, and REPORTs sent afterwards are dropped until the engine connects
// again. KILL still goes out.
void TestTracker::setSilent(bool silent) {
    silent_ = silent;
    say("tracker: %s", silent ? "silent" : "answering");
}

void TestTracker::killSessions(uint16_t streamId) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& s = it->second;
        if (streamId != 0 && s.streamId != streamId) {
            ++it;
            continue;
        }
        SimWriter w;
        w.begin(kKill, 0, s.streamId, s.trackerSession);
        w.finish();
        TrackerEvent e = {};
        e.kind = TrackerEvent::KILL;
        e.streamId = s.streamId;
        e.trackerSession = s.trackerSession;
        e.clientSession = s.clientSession;
        e.ip = s.ip;
        e.port = s.port;
        record(e);
        send(w, s.ip, s.port);
        say("tracker: KILL to %s", simAddrText(s.ip, s.port).c_str());
        // Erasing invalidates the reference s, so the event, the datagram and the log line all
        // have to be done by now. The returned iterator continues the walk.
        it = sessions_.erase(it);
    }
}

// These entries belong to no session, so they never expire and are not removed by KILL.
void TestTracker::addListedPeer(uint16_t streamId, uint32_t ip, uint16_t port, uint8_t type) {
    listed_.push_back(Listed{streamId, ip, port, type});
}

// Gives 0 until start() has bound the socket.
uint16_t TestTracker::port() const {
    std::lock_guard<std::mutex> g(lock_);
    return boundPort_;
}

// Hands out a copy, so the caller can walk it while the loop's thread goes on appending.
std::vector<TrackerEvent> TestTracker::events() const {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

// Works on its own copy of the event and stamps the time here, so callers leave ms at zero.
void TestTracker::record(TrackerEvent e) {
    e.ms = SimLoop::nowMs();
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(e);
}

void TestTracker::onReadable() {
    simReadUdp(fd_, [this](const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
        if (!silent_) onDatagram(data, len, ip, port);
    });
}

void TestTracker::onDatagram(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
    SimHeader h;
    SimReader r;
    // The size is tested before the reader opens the data. A datagram that fails here is recorded
    // with stream id 0, because its header cannot be relied on.
    if (len > kSimMaxDatagram || !r.open(data, len, &h)) {
        TrackerEvent e = {};
        e.kind = TrackerEvent::DROPPED;
        e.ip = ip;
        e.port = port;
        record(e);
        return;
    }
    switch (h.type) {
        case kConnect: onConnect(h, r, ip, port); break;
        case kReport: onReport(h, r, ip, port); break;
        case kLeave: onLeave(h, ip, port); break;
        case kPunch: onPunch(h, r, ip, port); break;
        default: {
            TrackerEvent e = {};
            e.kind = TrackerEvent::DROPPED;
            e.streamId = h.streamId;
            e.ip = ip;
            e.port = port;
            record(e);
        }
    }
}

const SimStream* TestTracker::stream(uint16_t id) const {
    for (const SimStream* s : streams_)
        if (s->streamId() == id) return s;
    return nullptr;
}

// The id alone is not enough: the sender's address and port must be the ones the session was
// created with, so a REPORT from a changed port finds nothing. The pointer holds until that
// session is erased; adding others to the map does not move it.
TestTracker::Session* TestTracker::findSession(uint64_t trackerSession, uint32_t ip, uint16_t port) {
    auto it = sessions_.find(trackerSession);
    if (it == sessions_.end() || it->second.ip != ip || it->second.port != port) return nullptr;
    return &it->second;
}

// No tracker session exists at this point, so the answer carries the client's own session id back.
// The event keeps the flags of the CONNECT, not those of the answer.
void TestTracker::refuseConnect(const SimHeader& h, uint32_t ip, uint16_t port) {
    SimWriter w;
    w.begin(kConnectRsp, kFlagError1, h.streamId, h.sessionId);
    w.finish();
    TrackerEvent e = {};
    e.kind = TrackerEvent::CONNECT_REFUSED;
    e.streamId = h.streamId;
    e.clientSession = h.sessionId;
    e.flags = h.flags;
    e.ip = ip;
    e.port = port;
    record(e);
    send(w, ip, port);
}

void TestTracker::onConnect(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port) {
    const SimStream* st = stream(h.streamId);
    uint16_t version = 0;
    uint8_t peerType = 0;
    const uint8_t* block = nullptr;
    size_t blockLen = 0;
    SimIdentity id;
    // The order of the tests matters: each read advances the reader, and the identity is only
    // filled in once its block has been read and decoded. Leftover bytes after the block refuse
    // the CONNECT. The user id and key are compared only if configured.
    bool ok = st != nullptr && (h.flags & kFlagIdentity) && r.u16(&version) && version == kVersion &&
              r.u8(&peerType) && r.lengthBuf(&block, &blockLen) && r.remaining() == 0 &&
              simReadIdentity(secrets_, block, blockLen, &id) && (uid_.empty() || id.uid == uid_) &&
              (key_.empty() || id.key == key_);
    if (!ok) {
        say("tracker: CONNECT from %s refused", simAddrText(ip, port).c_str());
        refuseConnect(h, ip, port);
        return;
    }
    // A resent CONNECT keeps its session; a new client session replaces
    // whatever this address had before.
    Session* s = nullptr;
    // Example: an address connected with client session 5 sends a CONNECT with 6; the old entry is
    // erased and a new one made below. If 5 is sent again for the same stream, the entry is found
    // and reused. Erasing other entries leaves the pointer to the found one valid.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& old = it->second;
        if (old.ip == ip && old.port == port && old.clientSession == h.sessionId && old.streamId == h.streamId) {
            s = &old;
            ++it;
        } else if (old.ip == ip && old.port == port) {
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    if (s == nullptr) {
        Session fresh;
        fresh.ip = ip;
        fresh.port = port;
        fresh.streamId = h.streamId;
        fresh.clientSession = h.sessionId;
        // Zero is skipped, and so is an id already in use, since the id is the map key and storing
        // it would overwrite another engine's session.
        do fresh.trackerSession = simRandom64();
        while (fresh.trackerSession == 0 || sessions_.count(fresh.trackerSession) != 0);
        simRandom(fresh.serverRandom, 8);
        // The random bytes and the key are made once per session. A resent CONNECT skips this and
        // gets the stored pair again, so an engine that received both answers ends up with the
        // same key.
        simSessionKey(secrets_, id.nonce[id.selector], fresh.serverRandom, fresh.sessionKey);
        s = &(sessions_[fresh.trackerSession] = fresh);
        say("tracker: CONNECT from %s, stream %u, type %u", simAddrText(ip, port).c_str(), h.streamId, peerType);
    }
    // Set for new and resent CONNECTs alike; a fresh session has no valid peer type, time-shift
    // mode or last-seen time before these lines.
    s->peerType = peerType;
    s->timeShift = (h.flags & kFlagTimeShift) != 0;
    s->lastSeenMs = SimLoop::nowMs();

    int64_t now = SimLoop::nowMs();
    SimWriter w;
    // The flags announce the blocks that follow, which must be appended in this order: the
    // length-prefixed key exchange, the 28-byte window record and two transport packets, the last
    // two without a length.
    w.begin(kConnectRsp, kFlagIdentity | kFlagWindow | kFlagPatPmt, h.streamId, s->trackerSession);
    uint8_t exchange[28];
    simKeyExchange(s->serverRandom, s->sessionKey, (uint64_t)wallMs(), exchange);
    w.lengthBuf(exchange, sizeof(exchange));
    uint8_t record28[28];
    st->writeWindow(now, record28);
    w.bytes(record28, sizeof(record28));
    w.bytes(st->patPmt(), 2 * kSimTsPacket);
    addKeysAndPeers(w, *s, true);

    TrackerEvent e = {};
    e.kind = TrackerEvent::CONNECT;
    e.streamId = h.streamId;
    e.trackerSession = s->trackerSession;
    e.clientSession = h.sessionId;
    e.flags = h.flags;
    e.ip = ip;
    e.port = port;
    e.peerType = peerType;
    record(e);
    if (w.finish()) send(w, ip, port);
}

// Must run before the datagram is finished, as it adds to the flags already set by the caller and
// writes them back at the end. The stream is found for every session, because CONNECT creates
// sessions only for known streams and the stream list does not change.
void TestTracker::addKeysAndPeers(SimWriter& w, const Session& s, bool peers) {
    const SimStream* st = stream(s.streamId);
    uint16_t flags = w.flags() | kFlagKeys;
    // The time-shift item has a fixed 20 bytes and no length: the key id in clear, then the
    // 16-byte key encrypted with the session key. The live list varies in size, so it is encrypted
    // as a whole and sent with a length.
    if (s.timeShift) {
        uint8_t item[20];
        simPut32(item, st->timeShiftKeyId());
        uint8_t key[16];
        st->timeShiftKey(key);
        simAes(s.sessionKey, key, item + 4, 16, true);
        w.bytes(item, sizeof(item));
    } else {
        std::vector<uint8_t> list = st->liveKeyList(SimLoop::nowMs(), secrets_.keyMarker);
        simAes(s.sessionKey, list.data(), list.data(), list.size(), true);
        w.lengthBuf(list.data(), list.size());
    }
    if (peers) {
        // The flag is set even when no peer is found; the engine then gets a list of length 0.
        flags |= kFlagPeers;
        std::vector<uint8_t> list;
        auto add = [&list](uint32_t ip, uint16_t port, uint8_t type) {
            // The size divided by 7 is the number of entries, so at 350 bytes further peers are
            // ignored. Fixed peers are added first and thus keep their places when the list is
            // full.
            if (list.size() / 7 >= kMaxListedPeers) return;
            uint8_t e[7];
            memcpy(e, &ip, 4);  // network order, as the socket address holds it
            simPut16(e + 4, port);
            e[6] = type;
            list.insert(list.end(), e, e + 7);
        };
        for (const Listed& l : listed_)
            if (l.streamId == s.streamId) add(l.ip, l.port, l.type);
        for (auto& it : sessions_) {
            const Session& o = it.second;
            // Leaves out other streams and the requester itself, recognised by its address.
            if (o.streamId != s.streamId || (o.ip == s.ip && o.port == s.port)) continue;
            // An engine reachable through its router's mapping is listed
            // as a UPnP peer at the mapped port.
            if (o.upnpPort != 0) add(o.ip, o.upnpPort, kPeerUpnp);
            else add(o.ip, o.port, listedEngineType_ >= 0 ? (uint8_t)listedEngineType_ : o.peerType);
        }
        w.lengthBuf(list.data(), list.size());
    }
    if (paused_) flags |= kFlagPaused;
    w.setFlags(flags);
}

void TestTracker::onReport(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port) {
    Session* s = findSession(h.sessionId, ip, port);
    const uint8_t* head = nullptr;
    const uint8_t* token = nullptr;
    TrackerEvent e = {};
    e.kind = TrackerEvent::REPORT;
    e.streamId = h.streamId;
    e.trackerSession = h.sessionId;
    e.flags = h.flags;
    e.ip = ip;
    e.port = port;
    bool ok = s != nullptr && s->streamId == h.streamId && (h.flags & kFlagToken) && r.bytes(7, &head) &&
              r.bytes(16, &token);
    if (ok && (h.flags & kFlagSamples)) {
        const uint8_t* batch = nullptr;
        size_t n = 0;
        // A batch is one count byte, a 4-byte sequence number and 4 bytes per sample: 3 samples
        // need 17 bytes. The minimum length is tested before the count byte is read.
        ok = r.lengthBuf(&batch, &n) && n >= 9 && batch[0] >= 1 && batch[0] <= 10 && n == 4u * batch[0] + 5;
        if (ok) {
            e.samples = batch[0];
            e.sampleSeq = simGet32(batch + 1);
        }
    }
    if (ok && (h.flags & kFlagUpnp)) ok = r.u16(&e.upnpPort);
    // Unread bytes make the REPORT invalid. It is recorded as dropped, gets no answer and does not
    // extend the session's life.
    if (!ok || r.remaining() != 0) {
        e.kind = TrackerEvent::DROPPED;
        record(e);
        return;
    }
    e.clientSession = s->clientSession;
    e.peerType = head[6];
    // A token that fails to decode is only noted in the event; the REPORT still counts and is
    // answered.
    e.tokenOk = simReadTimeToken(secrets_, token, s->sessionKey, &e.tokenClock);
    s->lastSeenMs = SimLoop::nowMs();
    s->peerType = head[6];
    // A REPORT without the flag clears an earlier mapping, so other engines are given the
    // session's own port again.
    s->upnpPort = (h.flags & kFlagUpnp) ? e.upnpPort : 0;
    record(e);

    const SimStream* st = stream(s->streamId);
    SimWriter w;
    w.begin(kReportRsp, kFlagWindow, s->streamId, s->trackerSession);
    uint8_t record28[28];
    st->writeWindow(SimLoop::nowMs(), record28);
    w.bytes(record28, sizeof(record28));
    addKeysAndPeers(w, *s, (h.flags & kFlagWantPeers) != 0);
    if (w.finish()) send(w, ip, port);
}

void TestTracker::onLeave(const SimHeader& h, uint32_t ip, uint16_t port) {
    Session* s = findSession(h.sessionId, ip, port);
    TrackerEvent e = {};
    e.kind = s != nullptr ? TrackerEvent::LEAVE : TrackerEvent::DROPPED;
    e.streamId = h.streamId;
    e.trackerSession = h.sessionId;
    e.ip = ip;
    e.port = port;
    if (s != nullptr) {
        // Copied before the erase, after which s points to nothing; the log line uses the sender's
        // address for the same reason. A LEAVE gets no answer.
        e.clientSession = s->clientSession;
        sessions_.erase(h.sessionId);
        say("tracker: LEAVE from %s", simAddrText(ip, port).c_str());
    }
    record(e);
}

void TestTracker::onPunch(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port) {
    uint16_t version = 0;
    const uint8_t* target = nullptr;
    uint8_t type = 0;
    TrackerEvent e = {};
    e.kind = TrackerEvent::DROPPED;
    e.streamId = h.streamId;
    e.ip = ip;
    e.port = port;
    const Session* requester = nullptr;
    // The requester is recognised by address and stream rather than by session id; the id in the
    // header is passed on to the target unchanged.
    for (auto& it : sessions_)
        if (it.second.ip == ip && it.second.port == port && it.second.streamId == h.streamId) requester = &it.second;
    if (requester == nullptr || !r.u16(&version) || version != kVersion || !r.bytes(6, &target) || !r.u8(&type) ||
        r.remaining() != 0) {
        record(e);
        return;
    }
    uint32_t targetIp;
    memcpy(&targetIp, target, 4);
    uint16_t targetPort = simGet16(target + 4);
    SimWriter w;
    // The relayed request has the same layout as the one received, 2 + 6 + 1 bytes, but the
    // target's address is replaced by the requester's as the tracker saw it, so the target knows
    // whom to contact.
    w.begin(kPunch, 0, h.streamId, h.sessionId);
    w.u16(kVersion);
    uint8_t from[6];
    memcpy(from, &ip, 4);
    simPut16(from + 4, port);
    w.bytes(from, 6);
    w.u8(type);
    e.kind = TrackerEvent::PUNCH;
    e.clientSession = h.sessionId;
    e.peerType = type;
    record(e);
    if (w.finish()) send(w, targetIp, targetPort);
}

void TestTracker::expireSessions() {
    int64_t now = SimLoop::nowMs();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Only a valid CONNECT or REPORT moves the last-seen time. The comparison is strict: at
        // exactly 30000 ms of silence the session still stands.
        if (now - it->second.lastSeenMs > sessionTimeoutMs_) {
            say("tracker: session of %s expired", simAddrText(it->second.ip, it->second.port).c_str());
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

// Everything leaves through the bound socket, so answers, KILL and relayed punches all come from
// the port the engines send to.
void TestTracker::send(const SimWriter& w, uint32_t ip, uint16_t port) {
    simSendUdp(fd_, w.data(), w.size(), ip, port);
}
