#include "controlhttpaction.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "chunkwindow.h"
#include "controlhost.h"
#include "enginesettings.h"
#include "httpconnection.h"
#include "logger.h"
#include "ls.h"
#include "vodworker.h"

namespace {

// Longest command name (the last path segment) looked at.
const int kCommandSize = 32;
// A parameter value copied whole: the request target is at most 1025
// characters, so every value fits.
const int kValueSize = HttpConnection::kTargetSize;
const int kFileIdDigits = 32;
const int kRangeStartDigits = 31;

enum ParamState { PARAM_ABSENT, PARAM_OK, PARAM_BAD };

// Stream ids a play request may name. The worker's id reads 0xFFFF before
// the first stream and 0 once one has stopped: neither names a stream.
const uint64_t kMinStreamId = 1;
const uint64_t kMaxStreamId = 0xFFFE;

// A decimal number of digits only, at most max. Empty text, any other
// character, and values above max are refused.
bool parseDecimal(const char* text, uint64_t max, uint64_t* out) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t d = (uint64_t)(*p - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// A user key the engine can use: 1 to 63 printable characters without
// spaces.
bool isUsableKey(const char* key) {
    if (key[0] == '\0') return false;
    for (const char* p = key; *p != '\0'; ++p)
        if ((unsigned char)*p <= 0x20 || (unsigned char)*p >= 0x7f) return false;
    return true;
}

bool hasParam(const HttpConnection* conn, const char* name) {
    char value[kValueSize];
    return conn->getParam(name, value, sizeof(value), nullptr);
}

ParamState decimalParam(const HttpConnection* conn, const char* name, uint64_t max, uint64_t* out) {
    char value[kValueSize];
    // Strict decoding: "12%" or "1%3" is no number.
    HttpConnection::ParamResult r = conn->findParam(name, value, sizeof(value));
    if (r == HttpConnection::PARAM_ABSENT) return PARAM_ABSENT;
    return r == HttpConnection::PARAM_FOUND && parseDecimal(value, max, out) ? PARAM_OK : PARAM_BAD;
}

// "host[:port]": a host of 1 to 31 characters and, after a colon, a port
// of digits from 1 to 65535 (21212 without a colon).
bool parseTracker(const char* text, char* host, int hostSize, int* port) {
    const char* colon = strchr(text, ':');
    size_t hostLen = colon != nullptr ? (size_t)(colon - text) : strlen(text);
    if (hostLen == 0 || hostLen >= (size_t)hostSize) return false;
    uint64_t p = ControlHttpAction::kDefaultTrackerPort;
    if (colon != nullptr && (!parseDecimal(colon + 1, 65535, &p) || p == 0)) return false;
    splitHostPort(text, host, hostSize, port, ControlHttpAction::kDefaultTrackerPort);
    *port = (int)p;
    return true;
}

bool isHexText(const char* text, int digits) {
    for (int i = 0; i < digits; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return text[digits] == '\0';
}

// An answer that ends the request: status, the named headers, the body.
// Returns false (the connection is closed).
bool answer(HttpConnection* conn, int code, const char* contentType, bool connectionClose, const char* body,
            int bodyLen, bool withLength) {
    conn->setStatus(code);
    if (contentType != nullptr) conn->addHeader("Content-Type", contentType);
    if (connectionClose) conn->addHeader("Connection", "close");
    if (withLength) conn->setContentLength(bodyLen);
    conn->send(nullptr, 0);
    if (bodyLen > 0) conn->send(body, bodyLen);
    conn->close();
    return false;
}

// "text/html", "Connection: close", "Content-Length: 0".
bool answerEmpty(HttpConnection* conn, int code) { return answer(conn, code, "text/html", true, nullptr, 0, true); }

// The status line and the preset server header only.
bool answerBare(HttpConnection* conn, int code) { return answer(conn, code, nullptr, false, nullptr, 0, false); }

int64_t maxOf(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }

// Builds the peer dump's list entries.
class PeerDumper : public ControlPeerVisitor {
public:
    void onPeer(const ControlPeerInfo& p) override {
        char entry[256];
        snprintf(entry, sizeof(entry),
                 "%s{'ip':'%s', 'port':%u, 'peertype':%d,'datain':'%lld','dataout':'%lld','upspeed':%u, "
                 "'downspeed':%u}",
                 count_ > 0 ? "," : "", int2addr(p.ip), (unsigned)p.port, p.peerType,
                 (long long)(p.chunksIn * ControlHttpAction::kChunkSize),
                 (long long)(p.chunksOut * ControlHttpAction::kChunkSize), p.upSpeed, p.downSpeed);
        text += entry;
        count_++;
    }
    std::string text;

private:
    int count_ = 0;
};

}  // namespace

ControlHttpAction::ControlHttpAction(ControlHost* host)
    : m_host(host), m_mode(MODE_NONE), m_seqBase(0), m_lastSeq(0), m_output(host) {}

ControlHttpAction::~ControlHttpAction() {
    // The host may be going too: close without asking it anything.
    while (LinkNode<ControlHttpActionPriv>* n = m_requests.readHead()) {
        m_requests.remove(n);
        n->owner->conn->close();
    }
    while (LinkNode<ControlHttpActionPriv>* n = m_pullers.readHead()) {
        m_pullers.remove(n);
        n->owner->conn->close();
    }
}

void ControlHttpAction::destoryData(void* data) {
    LOGD("%s", "");
    if (data == nullptr) return;
    ControlHttpActionPriv* req = static_cast<ControlHttpActionPriv*>(data);
    if (req->isPuller) {
        m_pullers.remove(&req->node);
        delete req;
        return;
    }
    m_requests.remove(&req->node);
    if (req->puller != nullptr && m_host->vodWorker() != nullptr) m_host->vodWorker()->requestGone(req);
    delete req;
}

bool ControlHttpAction::doService(HttpConnection* conn, void* data) {
    if (data == nullptr) return serveNew(conn);
    ControlHttpActionPriv* req = static_cast<ControlHttpActionPriv*>(data);
    if (req->isPuller) return true;
    // Playlist requests are answered from sendM3U8 only.
    if (req->isM3U8) return false;
    if (m_mode == MODE_VOD) return m_host->vodWorker() != nullptr && m_host->vodWorker()->sendData2Ctrl(req);
    return sendData2Ctrl(req);
}

bool ControlHttpAction::onSocketsFull() {
    // A puller holds nothing the client could miss.
    if (LinkNode<ControlHttpActionPriv>* n = m_pullers.readHead()) {
        LOGD("puller closed to make room");
        closeRequest(n->owner);
        return true;
    }
    // Beyond the limit, the oldest request goes: the player that asked
    // last is the one that is watching. It is closed at once (a reader
    // that does not read would never take the zeros of its cut packet).
    int limit = engineSettings().httpReadersPerStream;
    LinkNode<ControlHttpActionPriv>* oldest = m_requests.readHead();
    if (oldest == nullptr || m_requests.size() <= (limit > 0 ? limit : 0)) return false;
    LOGD("oldest of %d readers closed to make room", m_requests.size());
    closeRequest(oldest->owner);
    return true;
}

// ---- commands ----

bool ControlHttpAction::serveNew(HttpConnection* conn) {
    char cmd[kCommandSize];
    if (!conn->getFileName(cmd, sizeof(cmd))) return answerBare(conn, 400);
    LOGD("http: %s", cmd);
    if (cmd[0] == '\0' || strcmp(cmd, "play") == 0) return servePlay(conn);
    if (strcmp(cmd, "m3u8ts") == 0) return serveSegment(conn);
    if (strcmp(cmd, "m3u8") == 0) return servePlaylist(conn);
    if (strcmp(cmd, "pts") == 0) return servePts(conn);
    if (strcmp(cmd, "file") == 0) return serveFile(conn);
    if (strcmp(cmd, "stop") == 0) return serveStop(conn);
    if (strcmp(cmd, "peer") == 0) return dumpPeers(conn);
    if (strcmp(cmd, "key") == 0) return serveKey(conn);
    if (strcmp(cmd, "stat") == 0) return sendStat(conn);
    // "puller" has no report: the connection stays open, unanswered, until
    // the client closes it (or room is needed, onSocketsFull).
    if (strcmp(cmd, "puller") == 0) {
        ControlHttpActionPriv* req = new ControlHttpActionPriv(conn);
        req->isPuller = true;
        m_pullers.addTail(&req->node);
        conn->setPrivateData(req);
        return false;
    }
    return answerBare(conn, 400);
}

bool ControlHttpAction::servePlay(HttpConnection* conn) {
    uint64_t streamId = 0;
    ParamState idState = decimalParam(conn, "streamid", kMaxStreamId, &streamId);
    if (idState == PARAM_BAD || (idState == PARAM_OK && streamId < kMinStreamId)) return answerEmpty(conn, 400);
    if (idState == PARAM_ABSENT) {
        if (m_mode != MODE_LIVE || !m_host->isStreaming()) return answerEmpty(conn, 400);
        ControlHttpActionPriv* req = newReader(conn);
        return req != nullptr && sendData2Ctrl(req);
    }
    uint64_t shiftPts = 0, cntid = 0;
    if (decimalParam(conn, "shiftpts", UINT32_MAX, &shiftPts) == PARAM_BAD ||
        decimalParam(conn, "cntid", INT_MAX, &cntid) == PARAM_BAD)
        return answerEmpty(conn, 400);
    char tracker[kValueSize];
    bool hasTracker = conn->getParam("tracker", tracker, sizeof(tracker), nullptr) && tracker[0] != '\0';
    char host[kTrackerHostSize];
    int port = 0;
    if (hasTracker && !parseTracker(tracker, host, sizeof(host), &port)) return answerEmpty(conn, 400);
    // The engine's identity goes to the tracker: a request (perhaps made
    // by a web page) may not send it anywhere else.
    if (hasTracker && !m_host->isTrustedServer(host, port)) {
        LOGW("play refused: tracker is not one of the engine's servers");
        return answerEmpty(conn, 403);
    }

    LOGD("start play %d", (int)streamId);
    // A PTS point travels as 32 bits; the worker keeps it in an int.
    startPlay((uint16_t)streamId, (int)(uint32_t)shiftPts, hasTracker ? tracker : nullptr);
    m_mode = MODE_LIVE;
    if (!hasParam(conn, "getdata")) return answerEmpty(conn, 200);
    ControlHttpActionPriv* req = newReader(conn);
    if (req == nullptr) return false;
    req->cntid = (int)cntid;
    return sendData2Ctrl(req);
}

bool ControlHttpAction::serveSegment(HttpConnection* conn) {
    uint64_t streamId = 0, start = 0, end = 0;
    if (decimalParam(conn, "streamid", 0xFFFF, &streamId) != PARAM_OK ||
        decimalParam(conn, "startchunk", INT64_MAX, &start) != PARAM_OK ||
        decimalParam(conn, "endchunk", INT64_MAX, &end) != PARAM_OK)
        return answerEmpty(conn, 400);
    if (!m_host->isStreaming() || streamId != m_host->currentStreamId()) return answerEmpty(conn, 400);
    // A segment that ends where it starts would never reach its end.
    if (start >= end) return answerEmpty(conn, 400);
    const ChunkWindow& w = m_host->liveWindow();
    if (!w.span().isEmpty() && (int64_t)end <= maxOf(w.span().start, w.span().playStart)) {
        LOGD("segment %lld-%lld left the window", (long long)start, (long long)end);
        return answerEmpty(conn, 404);
    }
    // Bounded to the window before any arithmetic: a listed segment starts
    // inside the window and ends at most one segment past its end (no
    // window at all: within the chunk numbers a window can hold).
    int64_t hi = w.span().isEmpty() ? ChunkWindow::kMaxChunk : w.endChunk() + kSegmentChunks;
    if ((int64_t)start >= hi || (!w.span().isEmpty() && (int64_t)start >= w.endChunk())) {
        LOGD("segment %lld-%lld is not in the window", (long long)start, (long long)end);
        return answerEmpty(conn, 404);
    }
    if ((int64_t)end > hi) end = (uint64_t)hi;
    ControlHttpActionPriv* req = newReader(conn);
    if (req == nullptr) return false;
    req->startLimit = (int64_t)start;
    req->endLimit = (int64_t)end;
    return sendData2Ctrl(req);
}

bool ControlHttpAction::servePlaylist(HttpConnection* conn) {
    if (m_mode != MODE_LIVE || !m_host->isStreaming()) return answerEmpty(conn, 400);
    ControlHttpActionPriv* req = keep(conn);
    req->isM3U8 = true;
    conn->addHeader("Content-Type", "application/vnd.apple.mpegurl");
    conn->addHeader("Connection", "close");
    return sendM3U8(req);
}

bool ControlHttpAction::servePts(HttpConnection* conn) {
    uint32_t startPts = 0, currentPts = 0, endPts = 0;
    m_host->ptsFigures(&startPts, &currentPts, &endPts);
    char body[128];
    int len = snprintf(body, sizeof(body), "{'startpts': %u, 'currentpts': %u, 'endpts': %u}", startPts, currentPts,
                       endPts);
    return answer(conn, 200, "text/html", true, body, len, true);
}

bool ControlHttpAction::serveFile(HttpConnection* conn) {
    LOGD("file");
    char fileId[kValueSize];
    unsigned char id[kFileIdDigits / 2];
    if (!conn->getParam("fileid", fileId, sizeof(fileId), nullptr) || strlen(fileId) != kFileIdDigits ||
        !isHexText(fileId, kFileIdDigits) || !hex2bin(fileId, id, kFileIdDigits))
        return answerBare(conn, 400);
    char range[64];
    int64_t offset = 0, length = 0;
    if (conn->getHeader("Range", range, sizeof(range), nullptr) && !getRange(range, &offset, &length)) {
        offset = 0;
        length = 0;
    }
    VODWorker* vod = m_host->vodWorker();
    if (vod == nullptr) {
        // Without a video-on-demand worker the request is refused as an
        // unknown command would be, and the live stream plays on.
        LOGD("start get file %s: no vod worker", fileId);
        return answerBare(conn, 400);
    }
    char router[kValueSize];
    if (!conn->getParam("tracker", router, sizeof(router), nullptr)) router[0] = '\0';
    // The router gets the engine's identity: only the configured one.
    if (router[0] != '\0') {
        char host[kValueSize];
        int port = 0;
        if (!splitHostPort(router, host, sizeof(host), &port, VODWorker::kDefaultRouterPort) ||
            !m_host->isTrustedServer(host, port)) {
            LOGW("file refused: router is not the engine's");
            return answerEmpty(conn, 403);
        }
    }
    // Live play and the download share the chunk cache.
    if (m_mode == MODE_LIVE || m_host->isStreaming()) {
        closeAll();
        m_host->stopStream();
    }
    m_mode = MODE_VOD;
    ControlHttpActionPriv* req = keep(conn);
    LOGD("start get file %s", fileId);
    return vod->getFile(req, id, offset, length, router);
}

bool ControlHttpAction::serveStop(HttpConnection* conn) {
    if (m_mode == MODE_LIVE || m_host->isStreaming()) {
        closeAll();
        m_host->stopStream();
    }
    if (m_mode == MODE_VOD && m_host->vodWorker() != nullptr) m_host->vodWorker()->stop();
    m_mode = MODE_NONE;
    LOGD("stop play");
    return answerEmpty(conn, 200);
}

bool ControlHttpAction::serveKey(HttpConnection* conn) {
    char key[kKeySize];
    // A key that does not fit the engine's 64-byte field is refused too, and
    // so is one that could not sign anything (empty, cut by a stray '%',
    // control characters).
    if (conn->findParam("key", key, sizeof(key)) != HttpConnection::PARAM_FOUND || !isUsableKey(key)) {
        memset(key, 0, sizeof(key));
        return answerBare(conn, 400);
    }
    m_host->setKey(key);
    memset(key, 0, sizeof(key));
    static const char kBody[] = "{'status': 200}";
    return answer(conn, 200, "text/html", true, kBody, (int)sizeof(kBody) - 1, false);
}

bool ControlHttpAction::dumpPeers(HttpConnection* conn) {
    uint32_t speedIn = 0, speedOut = 0;
    m_host->streamSpeeds(&speedIn, &speedOut);
    PeerDumper dumper;
    m_host->visitPeers(&dumper);
    char head[96];
    snprintf(head, sizeof(head), "{'speedin':%u,'speedout':%u,'peers':[", speedIn, speedOut);
    std::string body = head + dumper.text + "]}";
    return answer(conn, 200, nullptr, false, body.data(), (int)body.size(), true);
}

bool ControlHttpAction::sendStat(HttpConnection* conn) {
    const ChunkWindow& w = m_host->liveWindow();
    int64_t m = getMaxChunk();
    if (m == 0) m = w.startChunk();
    int64_t cacheBytes = maxOf(0, w.finishedChunk() - m) * kChunkSize;
    uint32_t speedIn = 0, speedOut = 0;
    m_host->streamSpeeds(&speedIn, &speedOut);
    char body[128];
    int len = snprintf(body, sizeof(body), "{\"speedin\" : %u, \"speedout\" : %u, \"cachebyte\" : %lld}", speedIn,
                       speedOut, (long long)cacheBytes);
    return answer(conn, 200, "text/json", true, body, len, true);
}

// ---- stream control ----

void ControlHttpAction::startPlay(uint16_t streamId, int shiftPts, const char* tracker) {
    if (m_mode == MODE_VOD && m_host->vodWorker() != nullptr) m_host->vodWorker()->stop();
    bool timeShift = shiftPts != 0;
    char host[kTrackerHostSize];
    int port = kDefaultTrackerPort;
    bool hasHost = false;
    if (tracker != nullptr && tracker[0] != '\0') {
        hasHost = parseTracker(tracker, host, sizeof(host), &port);
        if (!hasHost) LOGW("tracker parameter refused; the default tracker is used");
    }
    // Leave the stream alone only when it is really playing live: the id by
    // itself is no proof (it reads 0xFFFF until a stream has started, 0 once
    // one has stopped).
    if (!timeShift && m_host->isStreaming() && streamId == m_host->currentStreamId() && !m_host->isTimeShifted())
        return;
    resetWriters();
    m_host->stopStream();
    m_seqBase = 0;
    m_lastSeq = 0;
    m_host->startStream(streamId, hasHost ? host : nullptr, hasHost ? port : kDefaultTrackerPort, timeShift,
                        shiftPts);
}

void ControlHttpAction::resetWriters() {
    for (LinkNode<ControlHttpActionPriv>* n = m_requests.readHead(); n != nullptr; n = n->next) {
        ControlHttpActionPriv* req = n->owner;
        if (req->isM3U8 || req->closing) continue;
        m_output.restart(req);
    }
    m_seqBase = m_lastSeq;
}

void ControlHttpAction::resetAuthFrame(int clipLength) {
    for (LinkNode<ControlHttpActionPriv>* n = m_requests.readHead(); n != nullptr; n = n->next)
        if (!n->owner->closing && n->owner->clipSent == clipLength) n->owner->clipSent = 0;
}

void ControlHttpAction::sendDataAll() {
    LinkNode<ControlHttpActionPriv>* n = m_requests.readHead();
    while (n != nullptr) {
        // A reader may close (and delete) itself; its neighbours stay.
        LinkNode<ControlHttpActionPriv>* next = n->next;
        if (!n->owner->isM3U8) sendData2Ctrl(n->owner);
        n = next;
    }
}

void ControlHttpAction::sendM3U8All() {
    LinkNode<ControlHttpActionPriv>* n = m_requests.readHead();
    while (n != nullptr) {
        LinkNode<ControlHttpActionPriv>* next = n->next;
        if (n->owner->isM3U8) sendM3U8(n->owner);
        n = next;
    }
}

int64_t ControlHttpAction::getMinChunk() const {
    int64_t min = 0;
    bool found = false;
    for (LinkNode<ControlHttpActionPriv>* n = m_requests.readHead(); n != nullptr; n = n->next) {
        int64_t p = n->owner->position;
        if (p == 0) continue;
        if (!found || p < min) min = p;
        found = true;
    }
    return found ? min : -1;
}

int64_t ControlHttpAction::getMaxChunk() const {
    int64_t max = 0;
    for (LinkNode<ControlHttpActionPriv>* n = m_requests.readHead(); n != nullptr; n = n->next)
        if (n->owner->position > max) max = n->owner->position;
    return max;
}

void ControlHttpAction::closeAll() {
    LinkNode<ControlHttpActionPriv>* n = m_requests.readHead();
    while (n != nullptr) {
        LinkNode<ControlHttpActionPriv>* next = n->next;
        finishAndClose(n->owner);
        n = next;
    }
}

void ControlHttpAction::finishAndClose(ControlHttpActionPriv* req) {
    if (req->closing) return;
    if (req->isM3U8 || req->puller != nullptr || !req->conn->isHeaderSent()) {
        closeRequest(req);
        return;
    }
    m_output.closeAfterPacket(req);
}

void ControlHttpAction::closeRequest(ControlHttpActionPriv* req) { req->conn->close(); }

void ControlHttpAction::closeReadersBehind(int64_t chunk) {
    LinkNode<ControlHttpActionPriv>* n = m_requests.readHead();
    while (n != nullptr) {
        LinkNode<ControlHttpActionPriv>* next = n->next;
        ControlHttpActionPriv* req = n->owner;
        if (!req->isM3U8 && !req->closing && req->position > 0 && req->position < chunk) {
            LOGI("reader at %lld left behind (sources from %lld): closed", (long long)req->position,
                 (long long)chunk);
            finishAndClose(req);
        }
        n = next;
    }
}

void ControlHttpAction::streamKilled() {
    closeAll();
    m_mode = MODE_NONE;
}

bool ControlHttpAction::getRange(const char* text, int64_t* start, int64_t* length) {
    LOGD("range: %s", text);
    if (strncmp(text, "bytes=", 6) != 0) return false;
    const char* from = text + 6;
    const char* dash = strchr(from, '-');
    if (dash == nullptr || dash - from > kRangeStartDigits) return false;
    char first[kRangeStartDigits + 1];
    memcpy(first, from, (size_t)(dash - from));
    first[dash - from] = '\0';
    // Digits only on each side present. The end stays below INT64_MAX so
    // that the length cannot overflow.
    uint64_t s = 0, e = 0;
    if (first[0] == '\0') {
        // "bytes=-N": the last N bytes, told by a negative start.
        if (!parseDecimal(dash + 1, INT64_MAX - 1, &e)) return false;
        *start = -(int64_t)e;
        *length = 0;
        return true;
    }
    if (!parseDecimal(first, INT64_MAX, &s)) return false;
    *start = (int64_t)s;
    if (dash[1] == '\0') {
        *length = 0;
        return true;
    }
    if (!parseDecimal(dash + 1, INT64_MAX - 1, &e)) return false;
    if (e < s) return false;
    *length = (int64_t)(e - s + 1);
    return true;
}

// ---- kept requests ----

ControlHttpActionPriv* ControlHttpAction::keep(HttpConnection* conn) {
    ControlHttpActionPriv* req = new ControlHttpActionPriv(conn);
    m_requests.addTail(&req->node);
    conn->setPrivateData(req);
    return req;
}

ControlHttpActionPriv* ControlHttpAction::newReader(HttpConnection* conn) {
    ControlHttpActionPriv* req = keep(conn);
    conn->addHeader("Content-Type", "video");
    if (conn->send(nullptr, 0) < 0) {
        LOGD("reader header not sent");
        closeRequest(req);
        return nullptr;
    }
    return req;
}

// ---- readers and playlists ----

bool ControlHttpAction::sendData2Ctrl(ControlHttpActionPriv* req) { return m_output.write(req); }

bool ControlHttpAction::sendM3U8(ControlHttpActionPriv* req) {
    // No window yet: the request waits for sendM3U8All.
    if (m_host->windowUpdates() == 0) return true;
    const ChunkWindow& w = m_host->liveWindow();
    int64_t play = w.span().playStart;
    int64_t last = minOf(w.finishedChunk() + kSegmentChunks, w.endChunk());
    int64_t first = maxOf(play, w.startChunk());
    // A window that starts past the play start lists segments from the
    // next point of the grid that the play start sets.
    if (first == w.startChunk() && first > play)
        first = play + (first - play + kSegmentChunks - 1) / kSegmentChunks * kSegmentChunks;
    uint32_t seq = m_seqBase + (uint32_t)((first - play) / kSegmentChunks) + 1;
    char line[160];
    snprintf(line, sizeof(line), "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:%u\n", seq);
    std::string body = line;
    unsigned streamId = m_host->currentStreamId();
    for (int64_t s = first; s < last; s += kSegmentChunks) {
        snprintf(line, sizeof(line), "#EXTINF:5,\nm3u8ts?streamid=%u&startchunk=%lld&endchunk=%lld\n", streamId,
                 (long long)s, (long long)(s + kSegmentChunks));
        body += line;
        seq++;
    }
    m_lastSeq = seq - 1;
    LOGD("%s", body.c_str());
    HttpConnection* conn = req->conn;
    conn->setContentLength((int64_t)body.size());
    conn->send(nullptr, 0);
    conn->send(body.data(), (int)body.size());
    conn->close();
    return false;
}
