#include "streamerworker.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <vector>

#include "alivecheck.h"
#include "byteorder.h"
#include "enginekeys.h"
#include "enginesettings.h"
#include "livemessages.h"
#include "logger.h"
#include "loglimiter.h"
#include "ls.h"
#include "p2ppacket.h"
#include "procctrlchannel.h"

namespace {

const int kSendBuf = 1 << 20;          // 1 MiB
const int kSendBufProcCtrl = 2 << 20;  // 2 MiB
const int kRecvBuf = 1 << 20;
const int kRequestMs = 3000;
const int kConnectPeersMs = 2000;
const int kFirstTickMs = 100;
const int kClipReplayMs = 1600;  // the clip is written again to paused readers
const int kSpeedTickMs = 1000;
const int kRatioTickMs = 4900;

// The first of two TS packets: sync byte, no transport error, and an
// adaptation-field control other than the reserved 0.
bool tsPacketValid(const uint8_t* p) { return p[0] == 0x47 && (p[1] & 0x80) == 0 && (p[3] & 0x30) != 0; }

}  // namespace

StreamerWorker* StreamerWorker::s_instance = nullptr;

StreamerWorker* StreamerWorker::getInstance() {
    if (s_instance == nullptr) s_instance = new StreamerWorker();
    return s_instance;
}

void StreamerWorker::destroyInstance() {
    if (s_instance == nullptr) return;
    s_instance->stopLooper();
    delete s_instance;
    s_instance = nullptr;
}

StreamerWorker::StreamerWorker()
    : m_peerHost(this),
      m_controlHost(this),
      m_timeShift(false),
      m_shiftPts(0),
      m_startPts(0),
      m_currentPts(0),
      m_endPts(0),
      m_port(this),
      m_trackerClient(this, &m_port.socket()),
      m_streamId(0xffff),
      m_streaming(false),
      m_peers(&m_peerHost),
      m_vodWorker(this),
      m_httpServer(this),
      m_controlAction(&m_controlHost),
      m_patPmtValid(false),
      m_windowUpdates(0),
      m_earlyReport(false),
      m_reportedType(-1),
      m_stunClient(this),
      m_upnpRequested(false),
      m_natEvents(0),
      m_authFrameClient(this, this),
      m_paused(false),
      m_maxPeers(kMaxPeers),
      m_procCtrlChannel(nullptr),
      m_aliveCheck(nullptr),
      m_initialised(false),
      m_udpLocalPort(0),
      m_httpLocalPort(0),
      m_inReceive(false),
      m_outputPending(false),
      m_upnpc(this),
      m_kills(0) {
    memset(m_patPmt, 0, sizeof(m_patPmt));
}

StreamerWorker::~StreamerWorker() {
    delete m_procCtrlChannel;
    delete m_aliveCheck;
}

// ---- setup, before the loop starts ----

void StreamerWorker::setStunServer(const char* host, int port) { m_stunClient.setStunServer(host, port); }

void StreamerWorker::setTrackerServerIp(const char* host, int port) {
    if (m_setup.setTracker(host, port)) m_trackerClient.setTrackerServerIp(host, port);
}

void StreamerWorker::setRouterHost(const char* host, int port) {
    m_setup.setRouter(host, port);
    m_vodWorker.setRouterHost(host, port);
}

void StreamerWorker::setUidKey(const char* uid, const char* key) {
    m_trackerClient.setUidKey(uid, key);
    m_vodWorker.setUidKey(uid, key);
    m_setup.setUid(uid);
}

void StreamerWorker::setAuthFrameServer(const char* host, int port) { m_setup.setClipServer(host, port); }

// ---- life cycle ----

bool StreamerWorker::onInit() {
    if (!m_trackerClient.onInit()) {
        LOGE("tracker client init err!");
        return false;
    }
    // The download uses the live chunk cache; a router key that cannot be
    // read is logged and nothing more (the key is not used).
    m_vodWorker.setCacheBuffer(reinterpret_cast<char*>(m_window.cacheMemory()), m_window.cacheSize());
    m_vodWorker.onInit();
    m_vodWorker.setChangeHook([](void* self) { static_cast<StreamerWorker*>(self)->publishStatus(); }, this);
    if (!m_port.open()) {
        LOGE("create socket err!");
        return false;
    }
    if (m_setup.procCtrlMode) {
        m_maxPeers = kMaxPeersProcCtrl;
        m_peers.setMaxPeers(m_maxPeers);
        m_procCtrlChannel = new ProcCtrlChannel(this);
        m_procCtrlChannel->setCtrlCb(this);
        m_procCtrlChannel->start("127.0.0.1", (unsigned short)m_setup.procCtrlPort, m_streamId);
        m_port.socket().setSendBufSize(kSendBufProcCtrl);
    } else {
        // Without its control server the engine serves nobody: a failed
        // start, which the start function reports.
        if (!m_httpServer.start(m_setup.httpPort)) {
            LOGE("http server could not listen on port %d", m_setup.httpPort);
            return false;
        }
        m_fileAction.setRoot("");
        m_fileAction.setPath("/www");
        m_httpServer.addAction(&m_fileAction);
        m_controlAction.setPath("/ctrl");
        m_httpServer.addAction(&m_controlAction);
        m_httpServer.setDefaultAction(&m_controlAction);
        m_port.socket().setSendBufSize(kSendBuf);
    }
    m_authFrameClient.setAuthFrameServer(m_setup.clipHost, m_setup.clipPort, m_setup.uid);
    m_authFrameClient.setScramble((uint8_t)engineSettings().clipScramble);
    m_authFrameClient.onInit();
    m_port.socket().setRecvBufSize(kRecvBuf);
    LOGD("send buf size: %d", m_port.socket().getSendBufSize());
    LOGD("recv buf size: %d", m_port.socket().getRecvBufSize());
    if (!m_stunClient.onInit()) LOGE("nat test socket err!");
    if (m_setup.supervisorPort > 0 && m_setup.supervisorPort <= 0xffff) {
        m_aliveCheck = new ALiveCheck(this);
        m_aliveCheck->setPort(m_setup.supervisorPort);
        m_aliveCheck->start();
    }
    m_upnpc.onInit();
    m_initialised = true;
    m_udpLocalPort = m_port.socket().getLocalPort();
    m_httpLocalPort = m_setup.procCtrlMode ? 0 : m_httpServer.getLocalPort();
    publishStatus();
    return true;
}

void StreamerWorker::onUninit() {
    delete m_procCtrlChannel;
    m_procCtrlChannel = nullptr;
    stopStream();
    m_stunClient.onUninit();
    m_vodWorker.onUninit();
    m_upnpc.onUninit();
    m_httpServer.removeAllConnections();
    delete m_aliveCheck;
    m_aliveCheck = nullptr;
    m_authFrameClient.onUninit();
    killTimer(TIMER_CLIP, nullptr);
    publishStatus();
}

void StreamerWorker::setProcCtrl(int port, int streamId) {
    if (m_setup.setProcCtrl(port) && streamId > 0 && streamId < 0xffff) m_streamId = (uint16_t)streamId;
}

void StreamerWorker::onTimer(int id, ServiceInterface* owner) {
    if (owner != nullptr) {
        owner->onTimer(id);
    } else if (id == TIMER_REQUEST) {
        m_peers.requestTick();
    } else if (id == TIMER_CONNECT_PEERS) {
        connectNewPeer();
    } else if (id == TIMER_CLIP) {
        // Readers that wrote the whole clip write it again.
        m_controlAction.resetAuthFrame((int)m_authFrameClient.clipLength());
        m_controlAction.sendDataAll();
    }
    publishStatus();
}

void StreamerWorker::onEvent(LooperEvent* event) {
    switch (event->type) {
        case EVENT_START_STREAM:
            startStream((uint16_t)event->param1, nullptr, WorkerSetup::kDefaultTrackerPort, false, 0);
            break;
        case EVENT_NAT_DECIDED:
            dealNatEvent();
            break;
        case EVENT_VOD_1:
        case EVENT_VOD_2:
            m_vodWorker.onEvent(event);
            break;
        default:
            break;
    }
    publishStatus();
}

// The NAT test saw a reply from port A, or failed. Behind a NAT the UDP
// port is worth a UPnP mapping, asked for once per worker.
void StreamerWorker::dealNatEvent() {
    m_natEvents++;
    if (m_upnpRequested || !m_stunClient.isInNat() || m_setup.procCtrlMode) return;
    m_upnpRequested = true;
    m_upnpc.mapPort(m_port.socket().getLocalPort(), "UDP");
}

bool StreamerWorker::onSockWrite(PSocket* socket) {
    (void)socket;
    return true;
}

void StreamerWorker::onSockError(PSocket* socket) { (void)socket; }

// ---- datagrams ----

bool StreamerWorker::onSockRead(PSocket* socket) {
    if (socket != &m_port.socket()) return true;
    // Datagrams are taken in batches, one system call for up to kReadBatch;
    // the readers get the chunks of a batch in one push, and the uploads
    // it starts go out together.
    m_inReceive = true;
    m_port.beginBatch();
    for (;;) {
        int n = m_port.readBatch();
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            uint32_t ip;
            uint16_t port;
            P2PPacket* packet = m_port.received(i, &ip, &port);
            if (packet != nullptr) dispatch(packet, ip, port);
        }
        m_port.flush();
        if (m_outputPending) {
            m_outputPending = false;
            if (m_streaming && !m_paused) m_controlAction.sendDataAll();
        }
        if (n < DatagramPort::kReadBatch) break;
    }
    m_inReceive = false;
    m_port.endBatch();
    publishStatus();
    return true;
}

bool StreamerWorker::fromTracker(uint32_t ip, uint16_t port) const {
    return ip == m_trackerClient.getTrackerIp() && port == m_trackerClient.getTrackerPort();
}

void StreamerWorker::dispatch(P2PPacket* packet, uint32_t ip, uint16_t port) {
    P2PHeader* h = packet->header();
    // While nothing plays the current id is 0 (0xFFFF before the first
    // stream): a datagram carrying it must not revive the tracker session
    // or admit peers.
    if (!m_streaming || h->streamId != m_streamId) return;
    Peer* peer = nullptr;
    switch (h->type) {
        case MSG_CONNECT:
            m_peers.dealPeerConnect(packet, ip, port);
            return;
        case MSG_CONNECT_RSP:
            if (fromTracker(ip, port)) {
                m_trackerClient.onPacket(packet, ip, port);
                return;
            }
            break;  // a peer's CONNECT OK
        case MSG_REPORT_RSP:
            // Only the tracker answers REPORTs; the session id is tested too.
            if (fromTracker(ip, port)) m_trackerClient.onPacket(packet, ip, port);
            return;
        case MSG_KILL:
            // Sources share the tracker's session id, and may end it too.
            peer = m_peers.findConnected(ip, port);
            if (fromTracker(ip, port) || (peer != nullptr && peer->isSource()))
                m_trackerClient.onPacket(packet, ip, port);
            return;
        case MSG_PUNCH:
            // Punches are relayed by the tracker; from anyone else they are
            // not taken.
            if (fromTracker(ip, port)) m_peers.dealPunchReq(packet);
            return;
        case MSG_UPNP_CONNECT:
            m_peers.dealUpnpConnection(packet, ip, port);
            return;
        case MSG_UPNP_CONNECT_RSP:
            LOGD_LIMITED("upnp rsp ===");
            m_peers.dealUpnpConnectionRsp(packet, ip, port);
            return;
        default:
            break;
    }
    peer = m_peers.findConnected(ip, port);
    if (peer != nullptr) peer->onPacket(packet);
}

// ---- the live stream ----

void StreamerWorker::startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift,
                                 int shiftPts) {
    if (m_streaming) return;
    // Live play and the download share the chunk cache.
    if (m_vodWorker.isActive()) m_vodWorker.stop();
    m_windowUpdates = 0;
    m_paused = false;
    m_startPts = m_currentPts = m_endPts = 0;
    m_figures.start(getJiffies());
    m_uploader.startTick();
    m_window.setRules(ScheduleRules::fromSettings());
    m_window.setShareSeed(random32());
    m_earlyReport = m_window.rules().swarm && engineSettings().earlyReport != 0;
    m_reportedType = getPeerType();
    m_timeShift = timeShift;
    m_shiftPts = shiftPts;
    m_streamId = streamId;
    m_window.resetCache();
    m_trackerClient.setTimeShift(timeShift);
    if (trackerHost != nullptr) {
        m_trackerClient.setTrackerServerIp(trackerHost, trackerPort);
    } else {
        m_trackerClient.setTrackerServerIp(m_setup.trackerHost, m_setup.trackerPort);
    }
    LOGD("start stream %d", streamId);
    LOGI("stream %d: %s scheduling", streamId, m_window.rules().swarm ? "swarm" : "classic");
    m_trackerClient.start();
    m_streaming = true;
    m_port.socket().schedule(kFirstTickMs);
    setTimer(TIMER_REQUEST, kRequestMs, nullptr);
    setTimer(TIMER_CONNECT_PEERS, kConnectPeersMs, nullptr);
}

void StreamerWorker::stopStream() {
    if (!m_streaming) return;
    while (Peer* p = m_peers.firstConnected()) m_peerHost.putBackPeer(p, true);
    m_peers.clearCandidates();
    m_trackerClient.stop();
    m_streaming = false;
    killTimer(TIMER_REQUEST, nullptr);
    killTimer(TIMER_CONNECT_PEERS, nullptr);
    m_streamId = 0;
    m_startPts = m_currentPts = m_endPts = 0;
    m_patPmtValid = false;
    m_port.socket().cancelSchedule();
    // No clip, transport or replay outlives the stream.
    m_authFrameClient.streamResume();
    killTimer(TIMER_CLIP, nullptr);
}

void StreamerWorker::dealKill() {
    stopStream();
    // The player's connections would stay open with nothing to read.
    m_controlAction.streamKilled();
    m_kills++;
    LOGD("killed");
}

void StreamerWorker::streamPause() {
    if (m_paused) return;
    LOGD(" ");
    m_paused = true;
    while (Peer* p = m_peers.firstConnected()) p->leave();
    m_authFrameClient.streamPause(m_streamId);
}

void StreamerWorker::streamResume() {
    if (!m_paused) return;
    LOGD(" ");
    m_paused = false;
    m_authFrameClient.streamResume();
    m_controlAction.sendDataAll();
    killTimer(TIMER_CLIP, nullptr);
}

void StreamerWorker::authFrameReady() {
    if (!m_paused) return;
    m_authFrameClient.replacePids(m_patPmtValid ? m_patPmt : nullptr);
    m_controlAction.sendDataAll();
    setTimer(TIMER_CLIP, kClipReplayMs, nullptr);
}

void StreamerWorker::dealPatPmt(const uint8_t* data) {
    if (!tsPacketValid(data)) return;
    memcpy(m_patPmt, data, kPatPmtSize);
    m_patPmtValid = true;
    LOGD("dealPatPmt %x", data[0]);
}

void StreamerWorker::setKey(const char* key) {
    m_trackerClient.setUidKey(nullptr, key);
    m_vodWorker.setUidKey(nullptr, key);
}

// ---- the chunk window ----

void StreamerWorker::dealChunk(const uint8_t* record) {
    if (m_timeShift) return;
    WindowRecord r = WindowRecord::read(record);
    if (m_currentPts == 0) {
        m_startPts = r.startPts;
        m_endPts = m_currentPts = r.endPts;
    }
    // A reader the sources left behind would force a window reset on every
    // other reader: it is closed instead, and the window catches up.
    if (m_window.canCatchUp(r)) m_controlAction.closeReadersBehind(r.realStartIdx);
    // The window never moves past the first chunk a TS reader still has to
    // write (nor, without readers, past the first chunk not yet received).
    switch (m_window.dealRecord(r, getJiffies(), m_controlAction.getMinChunk())) {
        case ChunkWindow::RECORD_PLACED:
            m_windowUpdates++;
            m_peers.requestTick();
            m_controlAction.sendM3U8All();
            return;
        case ChunkWindow::RECORD_MOVED:
            m_windowUpdates++;
            m_peers.requestTick();
            return;
        case ChunkWindow::RECORD_RESET:
            // The outstanding requests name blocks of the old window.
            m_peers.cancelAllReq();
            m_windowUpdates++;
            m_controlAction.resetWriters();
            m_peers.requestTick();
            return;
        default:
            return;
    }
}

// ---- candidates and connected addresses ----

void StreamerWorker::dealTrackerRsp(const uint8_t* list, int len, bool paused) {
    bool listed = m_peers.dealTrackerRsp(list, len);
    // The sources connected next start their pace knowing the crowd.
    if (listed && m_window.rules().swarm) m_window.setNeighbours(m_peers.knownPeerCount());
    if (listed && !paused) connectNewPeer();
}

void StreamerWorker::connectNewPeer() {
    if (m_paused) return;
    m_peers.connectNewPeer(getJiffies());
}

void StreamerWorker::sendHaveToPeers() {
    if (m_peers.sendHaveToPeers(m_window, m_streamId)) m_figures.lastHaveTime = getJiffies();
}

// Symmetric until the NAT test decides.
uint8_t StreamerWorker::getPeerType() const { return m_stunClient.getPeerType(); }

uint16_t StreamerWorker::getExtUpnpPort() const { return m_upnpc.getExtUpnpPort(); }

// ---- the 50 ms tick ----

void StreamerWorker::onSockSchedule(PSocket* socket) {
    if (socket != &m_port.socket() || !m_streaming) return;
    m_port.socket().schedule(kTickMs);
    int64_t now = getJiffies();
    // Requests, keepalives and uploads of the tick go out together.
    m_port.beginBatch();
    m_uploader.startTick();
    int64_t elapsed = now - m_figures.lastSpeedTime;
    bool speedTick = elapsed > kSpeedTickMs;
    bool ratioTick = now - m_figures.lastRatioTime > kRatioTickMs;
    // Speed and delivery figures, time-outs, resends and keepalives of
    // every session; a session may end here.
    // Swarm rules: how long the output has waited on its next block, for
    // the requests the sessions make in their ticks.
    if (m_window.rules().swarm) m_window.noteHead(now);
    m_peers.tickPeers(now, speedTick ? elapsed : 0, ratioTick, &m_figures.ratioSent, &m_figures.ratioAcked);
    if (speedTick) {
        m_figures.takeSpeeds(now, elapsed);
        m_trackerClient.addSpeedSample(m_figures.speedOut, m_figures.speedIn);
        flushLogLimits();
        if (m_procCtrlChannel != nullptr && m_procCtrlChannel->isConnected()) {
            char text[96];
            int len = snprintf(text, sizeof(text), "{\"in\":%lu, \"out\":%lu, \"peer\":%lu}",
                               (unsigned long)m_figures.speedIn, (unsigned long)m_figures.speedOut,
                               (unsigned long)m_peers.peerList().size());
            m_procCtrlChannel->send(3, 0, text, len);
        }
    }
    if (m_window.rules().swarm) {
        m_peers.showPeersToWindow(m_window);
    }
    m_uploader.round(m_peers.activePeers(), m_window);
    int64_t sent = m_uploader.takeChunksOut();
    m_figures.chunksOut += sent;
    m_figures.chunksToPeers += sent;
    if (ratioTick) {
        if (m_figures.ratioSent != 0)
            LOGD("finish ratio %d", (int)((uint64_t)m_figures.ratioAcked * 100 / m_figures.ratioSent));
        m_figures.ratioSent = m_figures.ratioAcked = 0;
        m_figures.lastRatioTime = now;
    }
    sendHaveToPeers();
    // Swarm rules: finished blocks are announced within the HAVE interval,
    // however few.
    if (m_window.rules().swarm && now - m_figures.lastHaveTime >= m_window.rules().haveIntervalMs &&
        m_peers.sendHaveToPeers(m_window, m_streamId, 1))
        m_figures.lastHaveTime = now;
    // The tracker lists an engine by the type its last REPORT gave: a type
    // the NAT test has just decided goes out at once.
    if (m_earlyReport && getPeerType() != m_reportedType && m_trackerClient.reportNow())
        m_reportedType = getPeerType();
    m_port.endBatch();
    if (m_timeShift) m_window.timeShiftMove(now, m_controlAction.getMinChunk());
    publishStatus();
}

// ---- process-control mode ----

bool StreamerWorker::onCtrlConnected(ProcCtrlChannel* ch, JsonDocument* doc) {
    (void)doc;
    char text[64];
    int len = snprintf(text, sizeof(text), "{\"workerId\": %d}", m_streamId);
    ch->send(0, 0, text, len);
    startStream(m_streamId, nullptr, 0, false, 0);
    return true;
}

void StreamerWorker::onCtrlClosed(ProcCtrlChannel* ch) {
    (void)ch;
    postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
}

bool StreamerWorker::onCtrlMessage(ProcCtrlChannel* ch, int type, unsigned param, JsonDocument* doc) {
    (void)ch;
    (void)param;
    (void)doc;
    if (type == 2) postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
    return true;
}

// ---- status for other threads ----

void StreamerWorker::publishStatus() {
    WorkerStatus s;
    s.initialised = m_initialised;
    s.httpPort = m_httpLocalPort;
    s.readers = m_controlAction.requestCount();
    s.vodActive = m_vodWorker.isActive();
    s.vodRouterState = m_vodWorker.router().state();
    s.vodRouterSession = m_vodWorker.router().getSessionId();
    s.vodRegistrations = m_vodWorker.router().registrations();
    s.vodFileSize = m_vodWorker.fileSize();
    s.vodSegments = m_vodWorker.segmentCount();
    s.vodPullers = m_vodWorker.activePullers() + m_vodWorker.idlePullers();
    s.bytesServed = m_controlAction.bytesServed();
    s.clipLength = m_authFrameClient.clipLength();
    s.clipAttempts = m_authFrameClient.attempts();
    s.streaming = m_streaming;
    s.paused = m_paused;
    s.streamId = m_streamId;
    s.udpPort = m_udpLocalPort;
    s.extUpnpPort = m_upnpc.mappedPort();
    s.trackerConnected = m_trackerClient.isConnected();
    s.trackerSessionId = m_trackerClient.getSessionId();
    s.clientSessionId = m_trackerClient.getClientSessionId();
    s.connectsSent = m_trackerClient.connectsSent();
    s.reportsSent = m_trackerClient.reportsSent();
    s.unansweredReports = m_trackerClient.unansweredReports();
    s.startChunk = m_window.startChunk();
    s.endChunk = m_window.endChunk();
    s.keyChunk = m_window.keyChunk();
    s.finishedChunk = m_window.finishedChunk();
    s.windowUpdates = m_windowUpdates;
    s.patPmtValid = m_patPmtValid;
    if (m_patPmtValid) memcpy(s.patPmt, m_patPmt, sizeof(s.patPmt));
    const StreamKeyTable& keys = m_trackerClient.keyTable();
    s.streamKeys = keys.count();
    if (keys.count() > 0) {
        const StreamKeyEntry& last = keys.entry(keys.count() - 1);
        s.firstKeyChunk = (int64_t)keys.entry(0).startChunk;
        s.keysEnd = (int64_t)(last.startChunk + last.chunkCount);
    }
    s.candidates = m_peers.candidateCount();
    s.connectedSources = m_peers.sourceList().size();
    s.connectedPeers = m_peers.peerList().size();
    s.chunksFromSources = m_figures.chunksFromSources;
    s.chunksFromPeers = m_figures.chunksFromPeers;
    s.chunksToPeers = m_figures.chunksToPeers;
    s.firstBlockMs = m_figures.firstBlockMs;
    s.speedIn = m_figures.speedIn;
    s.speedOut = m_figures.speedOut;
    s.kills = m_kills;
    s.natType = m_stunClient.getPeerType();
    s.inNat = m_stunClient.isInNat();
    s.natTests = m_stunClient.decidedTests();
    s.natEvents = m_natEvents;
    s.datagramsIn = m_port.datagramsIn();
    m_statusLock.lock();
    m_status = s;
    m_statusLock.unlock();
}

WorkerStatus StreamerWorker::getStatus() {
    m_statusLock.lock();
    WorkerStatus s = m_status;
    m_statusLock.unlock();
    return s;
}
