/*
 * Drives the engine from event-loop callbacks: onInit() opens the UDP socket and wires the
 * services together, onSockRead() passes batches of datagrams to the peer host, and
 * onSockSchedule() does the periodic session and upload work while a stream runs. startStream()
 * and stopStream() switch that work on and off through m_state.streaming, the tick schedule and
 * the worker's timers. The callbacks share m_state, m_window and m_figures without a lock because
 * they run on the engine thread. Other threads see the copy that publishStatus() fills and
 * getStatus() hands out.
 */
#include "streamerworker.h"

#include <string.h>
#include <sys/socket.h>

#include "alivecheck.h"
#include "enginesettings.h"
#include "logger.h"
#include "loglimiter.h"
#include "ls.h"

namespace {

const int kSendBuf = 1 << 20;          // 1 MiB
const int kSendBufProcCtrl = 2 << 20;  // 2 MiB
const int kRecvBuf = 1 << 20;
const int kRequestMs = 3000;
const int kConnectPeersMs = 2000;
const int kFirstTickMs = 100;
const int kSpeedTickMs = 1000;
const int kRatioTickMs = 4900;


}  // namespace

StreamerWorker* StreamerWorker::s_instance = nullptr;

StreamerWorker* StreamerWorker::getInstance() {
    if (s_instance == nullptr) s_instance = new StreamerWorker();
    return s_instance;
}

void StreamerWorker::destroyInstance() {
    if (s_instance == nullptr) return;
    // The loop has to end before the delete, since its thread works on the members that go with
    // the object.
    s_instance->stopLooper();
    delete s_instance;
    s_instance = nullptr;
}

// Members are built in the header's declaration order. The three hosts come first because later
// members take their addresses, and m_port precedes m_trackerClient because its socket() is called
// for that constructor.
StreamerWorker::StreamerWorker()
    : m_peerHost(this),
      m_controlHost(this),
      m_clientHost(this),
      m_procCtrl(this),
      m_port(this),
      m_trackerClient(&m_clientHost, &m_port.socket()),
      m_peers(&m_peerHost),
      m_vodWorker(this),
      m_httpServer(this),
      m_controlAction(&m_controlHost),
      m_nat(&m_clientHost, this),
      m_authFrameClient(this, &m_clientHost),
      m_aliveCheck(nullptr),
      m_initialised(false),
      m_udpLocalPort(0),
      m_httpLocalPort(0),
      m_kills(0) {}

StreamerWorker::~StreamerWorker() {
    // Covers a worker deleted without onUninit(). After onUninit() m_aliveCheck is null and the
    // delete below does nothing.
    m_procCtrl.stop();
    delete m_aliveCheck;
}

// ---- setup, before the loop starts ----

void StreamerWorker::setStunServer(const char* host, int port) { m_nat.natTest().setStunServer(host, port); }

void StreamerWorker::setTrackerServerIp(const char* host, int port) {
    // The setup keeps the address as well, because startStream() falls back on it when it is
    // called without a tracker host.
    if (m_setup.setTracker(host, port)) m_trackerClient.setTrackerServerIp(host, port);
}

void StreamerWorker::setRouterHost(const char* host, int port) {
    m_setup.setRouter(host, port);
    m_vodWorker.setRouterHost(host, port);
}

void StreamerWorker::setUidKey(const char* uid, const char* key) {
    m_trackerClient.setUidKey(uid, key);
    m_vodWorker.setUidKey(uid, key);
    // The setup's copy of the uid is handed to the clip client in onInit(), so the uid has to be
    // set before the loop starts.
    m_setup.setUid(uid);
}

void StreamerWorker::setAuthFrameServer(const char* host, int port) { m_setup.setClipServer(host, port); }

// ---- life cycle ----

bool StreamerWorker::onInit() {
    // The tracker client, the UDP socket and, outside process-control mode, the HTTP server are
    // required: a failure of one of them returns false. A NAT test that cannot open its socket is
    // just logged.
    if (!m_trackerClient.onInit()) {
        LOGE("tracker client init err!");
        return false;
    }
    // The download uses the live chunk cache; a router key that cannot be
    // read is logged and nothing more (the key is not used).
    m_vodWorker.setCacheBuffer(reinterpret_cast<char*>(m_window.cacheMemory()), m_window.cacheSize());
    m_vodWorker.onInit();
    // The lambda captures nothing, so the worker travels as the second argument and comes back as
    // self.
    m_vodWorker.setChangeHook([](void* self) { static_cast<StreamerWorker*>(self)->publishStatus(); }, this);
    if (!m_port.open()) {
        LOGE("create socket err!");
        return false;
    }
    // The two modes exclude each other: with process control the HTTP server is not started and
    // the published HTTP port stays 0.
    if (m_setup.procCtrlMode) {
        m_peers.setMaxPeers(WorkerProcCtrl::kMaxPeers);
        m_procCtrl.start(m_setup.procCtrlPort, m_state.streamId);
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
    if (!m_nat.natTest().onInit()) LOGE("nat test socket err!");
    // The upper bound matters because ALiveCheck narrows the port to 16 bits: 65537 would turn
    // into port 1. The port is set before start(), which connects at once.
    if (m_setup.supervisorPort > 0 && m_setup.supervisorPort <= 0xffff) {
        m_aliveCheck = new ALiveCheck(this);
        m_aliveCheck->setPort(m_setup.supervisorPort);
        m_aliveCheck->start();
    }
    m_nat.upnp().onInit();
    m_initialised = true;
    m_udpLocalPort = m_port.socket().getLocalPort();
    m_httpLocalPort = m_setup.procCtrlMode ? 0 : m_httpServer.getLocalPort();
    publishStatus();
    return true;
}

void StreamerWorker::onUninit() {
    m_procCtrl.stop();
    stopStream();
    m_nat.natTest().onUninit();
    m_vodWorker.onUninit();
    m_nat.upnp().onUninit();
    m_httpServer.removeAllConnections();
    delete m_aliveCheck;
    // Cleared so that the destructor does not delete the object a second time.
    m_aliveCheck = nullptr;
    m_authFrameClient.onUninit();
    // stopStream() returns early when no stream runs, so the clip timer is stopped here too.
    killTimer(TIMER_CLIP, nullptr);
    publishStatus();
}

void StreamerWorker::setProcCtrl(int port, int streamId) {
    // The id waits in m_state until onInit() passes it to m_procCtrl. With an accepted port, 1 to
    // 65534 is stored; 0 or 65535 leaves the earlier value in place.
    if (m_setup.setProcCtrl(port) && streamId > 0 && streamId < 0xffff) m_state.streamId = (uint16_t)streamId;
}

void StreamerWorker::onTimer(int id, ServiceInterface* owner) {
    // The owner has to be looked at before the id, as ids repeat between services:
    // ALiveCheck::TIMER_TICK and TIMER_REQUEST are both 1.
    if (owner != nullptr) {
        owner->onTimer(id);
    } else if (id == TIMER_REQUEST) {
        m_peers.requestTick();
    } else if (id == TIMER_CONNECT_PEERS) {
        m_peerHost.connectNewPeer();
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
            // The null host makes startStream() take both host and port from the setup, so the
            // default port given here is not used.
            startStream((uint16_t)event->param1, nullptr, WorkerSetup::kDefaultTrackerPort, false, 0);
            break;
        case ClientHost::EVENT_NAT_DECIDED:
            m_nat.natDecided(m_port.socket().getLocalPort(), !m_setup.procCtrlMode);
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
    m_state.inReceive = true;
    m_port.beginBatch();
    for (;;) {
        int n = m_port.readBatch();
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            uint32_t ip;
            uint16_t port;
            P2PPacket* packet = m_port.received(i, &ip, &port);
            if (packet != nullptr) m_peerHost.dispatch(packet, ip, port);
        }
        m_port.flush();
        if (m_state.outputPending) {
            // Cleared even if the push is skipped. Nothing is lost on a pause, because
            // streamResume() pushes to the readers itself.
            m_state.outputPending = false;
            if (m_state.streaming && !m_state.paused) m_controlAction.sendDataAll();
        }
        // A batch that is not full is taken to mean the socket is drained, which saves a further
        // call that would find nothing.
        if (n < DatagramPort::kReadBatch) break;
    }
    // Has to be reset on the way out, or later pushes would go on being held back for a batch that
    // has ended.
    m_state.inReceive = false;
    m_port.endBatch();
    publishStatus();
    return true;
}

// ---- the live stream ----

void StreamerWorker::startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift,
                                 int shiftPts) {
    // A second start is ignored, even for another stream id: changing streams takes a stopStream()
    // first.
    if (m_state.streaming) return;
    // Live play and the download share the chunk cache.
    if (m_vodWorker.isActive()) m_vodWorker.stop();
    m_state.windowUpdates = 0;
    m_state.paused = false;
    // The zero in currentPts is a marker: dealChunk() takes the PTS figures from the first record
    // it handles while currentPts is 0.
    m_state.startPts = m_state.currentPts = m_state.endPts = 0;
    m_figures.start(getJiffies());
    m_uploader.startTick();
    // The rules are read afresh for each stream, and before earlyReport below, which depends on
    // them.
    m_window.setRules(ScheduleRules::fromSettings());
    m_window.setShareSeed(random32());
    m_state.earlyReport = m_window.rules().swarm && engineSettings().earlyReport != 0;
    // The type at the start is the baseline for the early REPORT: if it is 13 now and the NAT test
    // later decides on another, the tick sees the difference and reports.
    m_state.reportedType = getPeerType();
    m_state.timeShift = timeShift;
    m_state.shiftPts = shiftPts;
    m_state.streamId = streamId;
    m_window.resetCache();
    m_trackerClient.setTimeShift(timeShift);
    if (trackerHost != nullptr) {
        m_trackerClient.setTrackerServerIp(trackerHost, trackerPort);
    } else {
        m_trackerClient.setTrackerServerIp(m_setup.trackerHost, m_setup.trackerPort);
    }
    LOGD("start stream %d", streamId);
    LOGI("stream %d: %s scheduling", streamId, m_window.rules().swarm ? "swarm" : "classic");
    // Started after the stream id, time shift and tracker address are in place, since the client
    // can ask for the id through its host.
    m_trackerClient.start();
    m_state.streaming = true;
    m_port.socket().schedule(kFirstTickMs);
    setTimer(TIMER_REQUEST, kRequestMs, nullptr);
    setTimer(TIMER_CONNECT_PEERS, kConnectPeersMs, nullptr);
}

void StreamerWorker::stopStream() {
    // Makes a repeated stop harmless, for instance a kill followed by onUninit(). The loop below
    // relies on putBackPeer() taking the session off the connected list; otherwise
    // firstConnected() would return it forever.
    if (!m_state.streaming) return;
    while (Peer* p = m_peers.firstConnected()) m_peerHost.putBackPeer(p, true);
    m_peers.clearCandidates();
    m_trackerClient.stop();
    m_state.streaming = false;
    killTimer(TIMER_REQUEST, nullptr);
    killTimer(TIMER_CONNECT_PEERS, nullptr);
    // The id is 0xffff before the first stream and 0 after a stop, so test m_state.streaming, not
    // the id, to learn whether a stream runs.
    m_state.streamId = 0;
    m_state.startPts = m_state.currentPts = m_state.endPts = 0;
    m_state.patPmtValid = false;
    m_port.socket().cancelSchedule();
    // No clip, transport or replay outlives the stream.
    m_authFrameClient.streamResume();
    killTimer(TIMER_CLIP, nullptr);
}

void StreamerWorker::setKey(const char* key) {
    m_trackerClient.setUidKey(nullptr, key);
    m_vodWorker.setUidKey(nullptr, key);
}

// Symmetric until the NAT test decides.
uint8_t StreamerWorker::getPeerType() const { return m_nat.natTest().getPeerType(); }

// ---- the 50 ms tick ----

void StreamerWorker::onSockSchedule(PSocket* socket) {
    if (socket != &m_port.socket() || !m_state.streaming) return;
    // The schedule is armed again by each tick; a tick that returned above this line would be the
    // last.
    m_port.socket().schedule(kTickMs);
    int64_t now = getJiffies();
    // Requests, keepalives and uploads of the tick go out together.
    m_port.beginBatch();
    // Opens the tick for the uploader before the sessions run and before round() sends.
    m_uploader.startTick();
    int64_t elapsed = now - m_figures.lastSpeedTime;
    // The comparison is strict: with ticks exactly 50 ms apart, 1000 ms does not count yet and
    // 1050 ms does. The measured time, not the nominal second, is therefore passed on for the
    // speeds.
    bool speedTick = elapsed > kSpeedTickMs;
    bool ratioTick = now - m_figures.lastRatioTime > kRatioTickMs;
    // Speed and delivery figures, time-outs, resends and keepalives of
    // every session; a session may end here.
    // Swarm rules: how long the output has waited on its next block, for
    // the requests the sessions make in their ticks.
    if (m_window.rules().swarm) m_window.noteHead(now);
    // An elapsed time of 0 tells the sessions that no speed figure is due. The two ratio counters
    // are handed over by pointer and read further down in the same tick.
    m_peers.tickPeers(now, speedTick ? elapsed : 0, ratioTick, &m_figures.ratioSent, &m_figures.ratioAcked,
                      m_window.rules().swarm);
    if (speedTick) {
        // Comes first because the tracker sample and the process-control message below use the
        // speeds it works out.
        m_figures.takeSpeeds(now, elapsed);
        m_trackerClient.addSpeedSample(m_figures.speedOut, m_figures.speedIn);
        flushLogLimits();
        m_procCtrl.sendSpeeds(m_figures.speedIn, m_figures.speedOut, m_peers.peerList().size());
    }
    if (m_window.rules().swarm) {
        m_peers.showPeersToWindow(m_window);
    }
    m_uploader.round(m_peers.activePeers(), m_window);
    int64_t sent = m_uploader.takeChunksOut();
    m_figures.chunksOut += sent;
    m_figures.chunksToPeers += sent;
    if (ratioTick) {
        // Avoids a division by zero when nothing was sent. The product is widened to 64 bits
        // before dividing; 190 acknowledged of 200 sent logs 95.
        if (m_figures.ratioSent != 0)
            LOGD("finish ratio %d", (int)((uint64_t)m_figures.ratioAcked * 100 / m_figures.ratioSent));
        // Done outside the check above, so an interval without traffic also ends and a new one
        // begins.
        m_figures.ratioSent = m_figures.ratioAcked = 0;
        m_figures.lastRatioTime = now;
    }
    // Runs on each tick under both rule sets. The swarm call below moves lastHaveTime only when it
    // returns true; otherwise it is tried again on the next tick.
    m_peerHost.sendHaveToPeers();
    // Swarm rules: finished blocks are announced within the HAVE interval,
    // however few.
    if (m_window.rules().swarm && now - m_figures.lastHaveTime >= m_window.rules().haveIntervalMs &&
        m_peers.sendHaveToPeers(m_window, m_state.streamId, 1))
        m_figures.lastHaveTime = now;
    // The tracker lists an engine by the type its last REPORT gave: a type
    // the NAT test has just decided goes out at once.
    if (m_state.earlyReport && getPeerType() != m_state.reportedType && m_trackerClient.reportNow())
        m_state.reportedType = getPeerType();
    // Has to stay behind the last sender of the tick, the early REPORT included, for their
    // datagrams to leave in this batch.
    m_port.endBatch();
    // In time shift dealChunk() ignores the tracker's records, so the window is moved by the clock
    // here, with the slowest reader's chunk as a guide.
    if (m_state.timeShift) m_window.timeShiftMove(now, m_controlAction.getMinChunk());
    publishStatus();
}

// ---- status for other threads ----

void StreamerWorker::publishStatus() {
    // The figures are gathered in a local copy without the lock, which is held just for the final
    // assignment. Readers thus get one complete set and hardly delay the engine thread.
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
    s.streaming = m_state.streaming;
    s.paused = m_state.paused;
    s.streamId = m_state.streamId;
    s.udpPort = m_udpLocalPort;
    s.extUpnpPort = m_nat.upnp().mappedPort();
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
    s.windowUpdates = m_state.windowUpdates;
    s.patPmtValid = m_state.patPmtValid;
    // s starts from its defaults on each call, so without a valid PAT and PMT the published bytes
    // are zeros, not those of an earlier stream.
    if (m_state.patPmtValid) memcpy(s.patPmt, m_state.patPmt, sizeof(s.patPmt));
    const StreamKeyTable& keys = m_trackerClient.keyTable();
    s.streamKeys = keys.count();
    // An empty table has no last entry to read. With entries starting at 100 and 150 of 50 chunks
    // each, the range is published as 100 to 200, the end being one past the last chunk.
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
    s.natType = m_nat.natTest().getPeerType();
    s.inNat = m_nat.natTest().isInNat();
    s.natTests = m_nat.natTest().decidedTests();
    s.natEvents = m_nat.natEvents();
    s.datagramsIn = m_port.datagramsIn();
    m_statusLock.lock();
    m_status = s;
    m_statusLock.unlock();
}

// Returns by value, so the caller's copy does not change afterwards; it shows the state at the
// last publishStatus(), not at the moment of the call.
WorkerStatus StreamerWorker::getStatus() {
    m_statusLock.lock();
    WorkerStatus s = m_status;
    m_statusLock.unlock();
    return s;
}
