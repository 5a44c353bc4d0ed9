/*
 * Ties the engine together on its looper thread, around one UDP socket that tracker and peer
 * traffic share. Datagrams go from onSockRead through dispatch to the tracker client or a session;
 * chunks come back through dealChunkData into the window, and the control action writes them to
 * the readers. A periodic tick does the uploads, time-outs, speed figures and announcements.
 * startStream opens this path and stopStream closes it, since m_streaming gates both dispatch and
 * the tick. Addresses, ports and the mode have to be set before onInit uses them. Other threads
 * get a snapshot that publishStatus copies under m_statusLock.
 */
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
// 1316 is seven TS packets of 188 bytes; the factor 1000 lets bytesPerSecond divide by
// milliseconds directly.
const int64_t kBytesPerChunkSecond = 1316000;  // 1316 bytes per chunk, per 1000 ms

// Bytes per second from a chunk count over elapsed ms, saturated to 32 bits.
uint32_t bytesPerSecond(int64_t chunks, int64_t elapsedMs) {
    // An empty interval would divide by zero, so it counts as no traffic. Example: 500 chunks in
    // 1000 ms give 500 * 1316000 / 1000 = 658000 bytes per second.
    if (elapsedMs <= 0 || chunks <= 0) return 0;
    int64_t v = chunks * kBytesPerChunkSecond / elapsedMs;
    return v > 0xffffffffLL ? 0xffffffffu : (uint32_t)v;
}

// The first of two TS packets: sync byte, no transport error, and an
// adaptation-field control other than the reserved 0.
bool tsPacketValid(const uint8_t* p) { return p[0] == 0x47 && (p[1] & 0x80) == 0 && (p[3] & 0x30) != 0; }

// The result is terminated whatever the length: a text that does not fit is cut to size - 1
// characters, and a null source gives an empty string.
void copyText(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src != nullptr ? src : ""); }

}  // namespace

StreamerWorker* StreamerWorker::s_instance = nullptr;

// The first call creates the worker and no lock guards the test, so that call must not run
// alongside another. After destroyInstance the next call builds a fresh worker.
StreamerWorker* StreamerWorker::getInstance() {
    if (s_instance == nullptr) s_instance = new StreamerWorker();
    return s_instance;
}

// The looper is stopped while the worker and its members still exist; only then is the object
// deleted.
void StreamerWorker::destroyInstance() {
    if (s_instance == nullptr) return;
    s_instance->stopLooper();
    delete s_instance;
    s_instance = nullptr;
}

// A few start values carry meaning: m_firstBlockMs is -1 until dealBlockFinish sees the first
// finished block, and m_streamId is 0xffff until a stream id is set. The empty m_routerHost set
// below means no router, which isTrustedServer tests before it compares.
StreamerWorker::StreamerWorker()
    : m_timeShift(false),
      m_shiftPts(0),
      m_startPts(0),
      m_currentPts(0),
      m_endPts(0),
      m_udpSocket(this),
      m_trackerClient(this, &m_udpSocket),
      m_streamId(0xffff),
      m_streaming(false),
      m_peers(this),
      m_vodWorker(this),
      m_httpServer(this),
      m_controlAction(this),
      m_patPmtValid(false),
      m_defaultTrackerPort(kDefaultTrackerPort),
      m_windowUpdates(0),
      m_lastSpeedTime(0),
      m_chunksIn(0),
      m_chunksOut(0),
      m_speedIn(0),
      m_speedOut(0),
      m_lastRatioTime(0),
      m_ratioSent(0),
      m_ratioAcked(0),
      m_lastHaveTime(0),
      m_earlyReport(false),
      m_reportedType(-1),
      m_streamStartTime(0),
      m_firstBlockMs(-1),
      m_chunksFromSources(0),
      m_chunksFromPeers(0),
      m_chunksToPeers(0),
      m_stunClient(this),
      m_upnpRequested(false),
      m_natEvents(0),
      m_routerPort(0),
      m_authFrameClient(this, this),
      m_clipPort(0),
      m_paused(false),
      m_httpPort(8000),
      m_procCtrlPort(0),
      m_procCtrlMode(false),
      m_maxPeers(kMaxPeers),
      m_procCtrlChannel(nullptr),
      m_supervisorPort(0),
      m_aliveCheck(nullptr),
      m_initialised(false),
      m_udpLocalPort(0),
      m_httpLocalPort(0),
      m_inReceive(false),
      m_outputPending(false),
      m_sendBatching(false),
      m_txCount(0),
      m_upnpc(this),
      m_kills(0),
      m_datagramsIn(0) {
    memset(m_patPmt, 0, sizeof(m_patPmt));
    copyText(m_defaultTrackerHost, sizeof(m_defaultTrackerHost), "0.0.0.0");
    m_routerHost[0] = m_uid[0] = m_clipHost[0] = '\0';
}

// onUninit deletes both objects too and sets the pointers to null, so whichever runs first,
// nothing is deleted twice.
StreamerWorker::~StreamerWorker() {
    delete m_procCtrlChannel;
    delete m_aliveCheck;
}

// ---- setup, before the loop starts ----

void StreamerWorker::setStunServer(const char* host, int port) { m_stunClient.setStunServer(host, port); }

// A host that does not fit is refused whole, because a shortened name would point somewhere else;
// the earlier default then stays in force. The stored pair is used by startStream when it gets no
// tracker and by isTrustedServer for its comparison.
void StreamerWorker::setTrackerServerIp(const char* host, int port) {
    if (host == nullptr || strlen(host) >= sizeof(m_defaultTrackerHost)) {
        LOGW("tracker host longer than %d characters, ignored", (int)sizeof(m_defaultTrackerHost) - 1);
        return;
    }
    copyText(m_defaultTrackerHost, sizeof(m_defaultTrackerHost), host);
    m_defaultTrackerPort = port;
    m_trackerClient.setTrackerServerIp(host, port);
}

void StreamerWorker::setRouterHost(const char* host, int port) {
    copyText(m_routerHost, sizeof(m_routerHost), host);
    m_routerPort = port;
    m_vodWorker.setRouterHost(host, port);
}

// The copy in m_uid is what onInit passes to the clip client, so the uid has to be set before the
// loop starts.
void StreamerWorker::setUidKey(const char* uid, const char* key) {
    m_trackerClient.setUidKey(uid, key);
    m_vodWorker.setUidKey(uid, key);
    copyText(m_uid, sizeof(m_uid), uid);
}

// Nothing is contacted here. onInit hands host, port and uid to the clip client together.
void StreamerWorker::setAuthFrameServer(const char* host, int port) {
    copyText(m_clipHost, sizeof(m_clipHost), host);
    m_clipPort = port;
}

// ---- life cycle ----

namespace {

// Whether a datagram socket can be bound to `port` now (a quiet probe; the
// socket base logs every failed bind).
bool udpPortFree(unsigned short port) {
    // The probe socket is closed before the real one is made, so another process can take the port
    // in between. openUdpSocket therefore still tests the result of createAny. The zeroed address
    // is INADDR_ANY, the wildcard for all local interfaces.
    int fd = ls_sock_create(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool ok = ls_sock_bind(fd, (struct sockaddr*)&a, sizeof(a)) == 0;
    ls_sock_close(fd);
    return ok;
}

}  // namespace

bool StreamerWorker::openUdpSocket() {
    // A busy port is no reason to stay dead: after a few random ports of
    // the range, the rest of the range is tried in turn.
    unsigned first = random32() % kUdpPortRange;
    for (int i = 0; i < kUdpPortRange + kUdpPortTries; ++i) {
        // The random phase may hit the same port twice. The second phase starts at first + 1 when
        // i equals kUdpPortTries and ends at first + kUdpPortRange, which wraps round to first, so
        // it visits each port of the range exactly once.
        unsigned offset = i < kUdpPortTries ? (i == 0 ? first : random32() % kUdpPortRange)
                                            : (first + i - kUdpPortTries + 1) % kUdpPortRange;
        unsigned short port = (unsigned short)(kUdpPortBase + offset);
        if (!udpPortFree(port) || !m_udpSocket.createAny(SOCK_DGRAM, port, false)) continue;
        m_udpSocket.setNonBlocking();
        m_udpSocket.setSelfEvt(false);
        m_udpSocket.setName("udp:client");
        // Without the read event no datagram would ever be delivered. Another port would not help,
        // so the search ends here and onInit reports a failed start.
        if (!m_udpSocket.addEvent(PSocket::EVENT_READ)) {
            m_udpSocket.close();
            return false;
        }
        if (i > 0) LOGW("udp port %d busy, using %d", kUdpPortBase + (int)first, port);
        return true;
    }
    return false;
}

// Three steps can fail the start: the tracker client, the UDP socket and, outside process-control
// mode, the HTTP server. A failed NAT test socket is only logged. m_initialised turns true after
// all steps, and the closing publishStatus makes that visible to other threads.
bool StreamerWorker::onInit() {
    if (!m_trackerClient.onInit()) {
        LOGE("tracker client init err!");
        return false;
    }
    // The download uses the live chunk cache; a router key that cannot be
    // read is logged and nothing more (the key is not used).
    m_vodWorker.setCacheBuffer(reinterpret_cast<char*>(m_window.cacheMemory()), m_window.cacheSize());
    m_vodWorker.onInit();
    // The lambda captures nothing, so it converts to a plain function pointer, and the worker
    // travels as the self argument. A change in the download thus reaches the published status
    // without waiting for the next timer or tick.
    m_vodWorker.setChangeHook([](void* self) { static_cast<StreamerWorker*>(self)->publishStatus(); }, this);
    if (!openUdpSocket()) {
        LOGE("create socket err!");
        return false;
    }
    // In this mode no HTTP server is started, and the stream begins when the control channel
    // connects, in onCtrlConnected. The peer limit and the send buffer take their own values for
    // it.
    if (m_procCtrlMode) {
        m_maxPeers = kMaxPeersProcCtrl;
        m_peers.setMaxPeers(m_maxPeers);
        m_procCtrlChannel = new ProcCtrlChannel(this);
        m_procCtrlChannel->setCtrlCb(this);
        m_procCtrlChannel->start("127.0.0.1", (unsigned short)m_procCtrlPort, m_streamId);
        m_udpSocket.setSendBufSize(kSendBufProcCtrl);
    } else {
        // Without its control server the engine serves nobody: a failed
        // start, which the start function reports.
        if (!m_httpServer.start(m_httpPort)) {
            LOGE("http server could not listen on port %d", m_httpPort);
            return false;
        }
        m_fileAction.setRoot("");
        m_fileAction.setPath("/www");
        m_httpServer.addAction(&m_fileAction);
        m_controlAction.setPath("/ctrl");
        m_httpServer.addAction(&m_controlAction);
        m_httpServer.setDefaultAction(&m_controlAction);
        m_udpSocket.setSendBufSize(kSendBuf);
    }
    m_authFrameClient.setAuthFrameServer(m_clipHost, m_clipPort, m_uid);
    m_authFrameClient.setScramble((uint8_t)engineSettings().clipScramble);
    m_authFrameClient.onInit();
    m_udpSocket.setRecvBufSize(kRecvBuf);
    LOGD("send buf size: %d", m_udpSocket.getSendBufSize());
    LOGD("recv buf size: %d", m_udpSocket.getRecvBufSize());
    if (!m_stunClient.onInit()) LOGE("nat test socket err!");
    // A supervisor port outside 1 to 65535 means no alive check; m_aliveCheck then stays null,
    // which the deletes accept.
    if (m_supervisorPort > 0 && m_supervisorPort <= 0xffff) {
        m_aliveCheck = new ALiveCheck(this);
        m_aliveCheck->setPort(m_supervisorPort);
        m_aliveCheck->start();
    }
    m_upnpc.onInit();
    m_initialised = true;
    // The ports are read back from the sockets, because openUdpSocket may have settled on another
    // port than its first choice. publishStatus reports these stored values, with an HTTP port of
    // 0 in process-control mode.
    m_udpLocalPort = m_udpSocket.getLocalPort();
    m_httpLocalPort = m_procCtrlMode ? 0 : m_httpServer.getLocalPort();
    publishStatus();
    return true;
}

// stopStream runs before the helpers are shut down, because it still calls the tracker client and
// the clip client and puts the sessions back. The deleted pointers are set to null, as the tick
// tests m_procCtrlChannel and the destructor deletes both again.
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
    // stopStream returns early when nothing is streaming, so the clip timer is cancelled here as
    // well.
    killTimer(TIMER_CLIP, nullptr);
    publishStatus();
}

// A port outside 1 to 65535 switches the mode off: 70000 stores port 0 and leaves m_streamId
// alone. The ids 0 and 0xffff are refused, since they are the values m_streamId has while no
// stream was chosen.
void StreamerWorker::setProcCtrl(int port, int streamId) {
    m_procCtrlMode = port > 0 && port <= 0xffff;
    m_procCtrlPort = m_procCtrlMode ? port : 0;
    if (m_procCtrlMode && streamId > 0 && streamId < 0xffff) m_streamId = (uint16_t)streamId;
}

void StreamerWorker::onTimer(int id, ServiceInterface* owner) {
    // A timer armed with an owner belongs to that helper and goes straight to it, so its id cannot
    // be mistaken for one of the worker's own timers, which are set with a null owner.
    if (owner != nullptr) {
        owner->onTimer(id);
    } else if (id == TIMER_REQUEST) {
        requestTick();
    } else if (id == TIMER_CONNECT_PEERS) {
        connectNewPeer();
    } else if (id == TIMER_CLIP) {
        // Readers that wrote the whole clip write it again.
        m_controlAction.resetAuthFrame((int)m_authFrameClient.clipLength());
        // The reset has to come first: a reader still counted as having written the whole clip
        // would find nothing to write in this push.
        m_controlAction.sendDataAll();
    }
    publishStatus();
}

void StreamerWorker::onEvent(LooperEvent* event) {
    switch (event->type) {
        case EVENT_START_STREAM:
            // The id travels in param1 and is cut to 16 bits. With no host given, startStream
            // falls back to the stored default tracker.
            startStream((uint16_t)event->param1, nullptr, kDefaultTrackerPort, false, 0);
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
    // The event is counted before this test, so natEvents includes those that lead to no mapping.
    // The flag below is set before mapPort runs, so a mapping that fails is not asked for again
    // here.
    if (m_upnpRequested || !m_stunClient.isInNat() || m_procCtrlMode) return;
    m_upnpRequested = true;
    m_upnpc.mapPort(m_udpSocket.getLocalPort(), "UDP");
}

bool StreamerWorker::onSockWrite(PSocket* socket) {
    (void)socket;
    return true;
}

void StreamerWorker::onSockError(PSocket* socket) { (void)socket; }

// ---- datagrams ----

bool StreamerWorker::onSockRead(PSocket* socket) {
    if (socket != &m_udpSocket) return true;
    // Datagrams are taken in batches, one system call for up to kReadBatch;
    // the readers get the chunks of a batch in one push, and the uploads
    // it starts go out together.
    m_inReceive = true;
    beginSendBatch();
    for (;;) {
        char* bufs[kReadBatch];
        int lens[kReadBatch];
        unsigned ips[kReadBatch];
        unsigned short ports[kReadBatch];
        for (int i = 0; i < kReadBatch; ++i) {
            m_rxPackets[i].reset();
            bufs[i] = m_rxPackets[i].data();
        }
        int n = m_udpSocket.readFromMany(bufs, PacketBuffer::kBufSize, kReadBatch, lens, ips, ports);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            P2PPacket& packet = m_rxPackets[i];
            m_datagramsIn++;
            // A datagram that fails these tests has already been counted in m_datagramsIn; it is
            // dropped and the rest of the batch goes on. The limited log keeps a run of bad
            // packets from filling the log.
            if (!packet.setDataLen(lens[i]) || !packet.isValid()) {
                LOGD_LIMITED("err packet");
                continue;
            }
            dispatch(&packet, ips[i], (uint16_t)ports[i]);
        }
        flushSends();
        // While m_inReceive is on, dealChunkData only sets this flag, so 20 chunks of one batch
        // that each advance the output cost one push instead of 20. Streaming and pause are tested
        // again, since a message in the same batch may have changed them.
        if (m_outputPending) {
            m_outputPending = false;
            if (m_streaming && !m_paused) m_controlAction.sendDataAll();
        }
        // A short batch means the socket's queue ran empty, which saves one more system call that
        // would return nothing. A full batch may have more behind it, so the loop reads again.
        if (n < kReadBatch) break;
    }
    // From here on a chunk that advances the output is pushed to the readers at once by
    // dealChunkData instead of waiting for the end of a batch.
    m_inReceive = false;
    endSendBatch();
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
            dealPeerConnect(packet, ip, port);
            return;
        case MSG_CONNECT_RSP:
            // The tracker and ordinary peers answer with the same message type, so the sender's
            // address decides who handles it. A peer's answer leaves the switch and reaches its
            // session through findConnected.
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
            if (fromTracker(ip, port)) dealPunchReq(packet, ip, port);
            return;
        case MSG_UPNP_CONNECT:
            dealUpnpConnection(packet, ip, port);
            return;
        case MSG_UPNP_CONNECT_RSP:
            LOGD_LIMITED("upnp rsp ===");
            dealUpnpConnectionRsp(packet, ip, port);
            return;
        default:
            break;
    }
    // What is left belongs to an established session, found by the sender's address and port.
    // Without such a session the datagram is dropped.
    peer = m_peers.findConnected(ip, port);
    if (peer != nullptr) peer->onPacket(packet);
}

// Admission of incoming sessions: a CONNECT, a punch relayed by the
// tracker, a UPnP connect and its answer.
void StreamerWorker::dealPeerConnect(P2PPacket* packet, uint32_t ip, uint16_t port) {
    m_peers.dealPeerConnect(packet, ip, port);
}

void StreamerWorker::dealPunchReq(P2PPacket* packet, uint32_t ip, uint16_t port) {
    (void)ip;
    (void)port;
    // The sender here is the tracker, as dispatch has tested, so its address says nothing about
    // the peer that wants the punch and is not passed on.
    m_peers.dealPunchReq(packet);
}

void StreamerWorker::dealUpnpConnection(P2PPacket* packet, uint32_t ip, uint16_t port) {
    m_peers.dealUpnpConnection(packet, ip, port);
}

void StreamerWorker::dealUpnpConnectionRsp(P2PPacket* packet, uint32_t ip, uint16_t port) {
    m_peers.dealUpnpConnectionRsp(packet, ip, port);
}

void StreamerWorker::changePeerPort(Peer* peer, int port) { m_peers.changePeerPort(peer, port); }

void StreamerWorker::sendDatagram(P2PPacket* packet, uint32_t ip, uint16_t port) {
    // Outside a batch the datagram leaves at once. Inside one its bytes are copied, so the caller
    // may reuse the packet as soon as this returns.
    if (!m_sendBatching) {
        m_udpSocket.write2(packet->data(), packet->size(), ip, port);
        return;
    }
    // A full table is sent first to make room: with kSendBatch datagrams queued, the next one
    // flushes them and becomes entry 0.
    if (m_txCount == kSendBatch) flushSends();
    memcpy(m_txBufs[m_txCount], packet->data(), (size_t)packet->size());
    m_txLens[m_txCount] = packet->size();
    m_txIps[m_txCount] = ip;
    m_txPorts[m_txCount] = port;
    m_txCount++;
}

// What the kernel does not take (a full send buffer) is lost, as a single
// send would be.
void StreamerWorker::flushSends() {
    if (m_txCount == 0) return;
    const char* bufs[kSendBatch];
    for (int i = 0; i < m_txCount; ++i) bufs[i] = m_txBufs[i];
    m_udpSocket.writeToMany(bufs, m_txLens, m_txCount, m_txIps, m_txPorts);
    m_txCount = 0;
}

// m_sendBatching is a flag and not a count, so batches do not nest: the first call here ends
// batching, and datagrams after it leave one by one.
void StreamerWorker::endSendBatch() {
    flushSends();
    m_sendBatching = false;
}

// This does not go through the batch, so a tracker message can leave before peer datagrams that
// were queued earlier.
void StreamerWorker::send2Tracker(P2PPacket* packet) {
    m_udpSocket.write2(packet->data(), packet->size(), m_trackerClient.getTrackerIp(),
                       m_trackerClient.getTrackerPort());
}

// ---- the live stream ----

void StreamerWorker::startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift,
                                 int shiftPts) {
    // A start while a stream plays is ignored, so a switch has to call stopStream first. The
    // counters below belong to one stream and start again from zero.
    if (m_streaming) return;
    // Live play and the download share the chunk cache.
    if (m_vodWorker.isActive()) m_vodWorker.stop();
    m_windowUpdates = 0;
    m_paused = false;
    m_startPts = m_currentPts = m_endPts = 0;
    m_chunksIn = m_chunksOut = 0;
    m_speedIn = m_speedOut = 0;
    m_ratioSent = m_ratioAcked = 0;
    m_lastSpeedTime = m_lastHaveTime = m_streamStartTime = getJiffies();
    m_lastRatioTime = 0;
    m_firstBlockMs = -1;
    m_chunksFromSources = m_chunksFromPeers = m_chunksToPeers = 0;
    m_uploader.startTick();
    // The rules are read from the settings at each start. They have to be in the window before
    // m_earlyReport is worked out from them two lines further down.
    m_window.setRules(ScheduleRules::fromSettings());
    m_window.setShareSeed(random32());
    m_earlyReport = m_window.rules().swarm && engineSettings().earlyReport != 0;
    // The tick compares the current type with this one to notice a later decision of the NAT test.
    // It is updated there only when reportNow succeeds, so a report that could not go out is tried
    // again on the next tick.
    m_reportedType = getPeerType();
    m_timeShift = timeShift;
    m_shiftPts = shiftPts;
    m_streamId = streamId;
    resetCache();
    m_trackerClient.setTimeShift(timeShift);
    // Without a host the default host and port are taken together, and the trackerPort argument is
    // ignored.
    if (trackerHost != nullptr) {
        m_trackerClient.setTrackerServerIp(trackerHost, trackerPort);
    } else {
        m_trackerClient.setTrackerServerIp(m_defaultTrackerHost, m_defaultTrackerPort);
    }
    LOGD("start stream %d", streamId);
    LOGI("stream %d: %s scheduling", streamId, m_window.rules().swarm ? "swarm" : "classic");
    m_trackerClient.start();
    // This opens dispatch and the tick, so it is set once the window, the stream id and the
    // tracker session are in place.
    m_streaming = true;
    // One call arms one tick; onSockSchedule arms the next one itself.
    m_udpSocket.schedule(kFirstTickMs);
    setTimer(TIMER_REQUEST, kRequestMs, nullptr);
    setTimer(TIMER_CONNECT_PEERS, kConnectPeersMs, nullptr);
}

// The loop below ends only because putBackPeer takes each session off the connected list. A call
// without a stream does nothing, so dealKill and onUninit can call it in either state.
void StreamerWorker::stopStream() {
    if (!m_streaming) return;
    while (Peer* p = m_peers.firstConnected()) putBackPeer(p, true);
    m_peers.clearCandidates();
    m_trackerClient.stop();
    m_streaming = false;
    killTimer(TIMER_REQUEST, nullptr);
    killTimer(TIMER_CONNECT_PEERS, nullptr);
    m_streamId = 0;
    m_startPts = m_currentPts = m_endPts = 0;
    // The tables belong to the stopped stream; left valid, they would give authFrameReady the
    // wrong PIDs for a clip shown before the next stream has sent its own.
    m_patPmtValid = false;
    m_udpSocket.cancelSchedule();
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
    // The flag is set before the sessions leave, so connectNewPeer refuses to fill the list again.
    // Each leave comes back through putBackPeer, which must shorten the list for the loop to end.
    // The clip itself is dealt with later, in authFrameReady.
    m_paused = true;
    while (Peer* p = m_peers.firstConnected()) p->leave();
    m_authFrameClient.streamPause(m_streamId);
}

void StreamerWorker::streamResume() {
    if (!m_paused) return;
    LOGD(" ");
    // The flag is cleared before sendDataAll, so the readers are pushed as readers of the stream
    // again. The sessions released by the pause are replaced through connectNewPeer, which works
    // again from here on.
    m_paused = false;
    m_authFrameClient.streamResume();
    m_controlAction.sendDataAll();
    killTimer(TIMER_CLIP, nullptr);
}

void StreamerWorker::authFrameReady() {
    // The clip can become ready after the stream was resumed; it is then of no use and no replay
    // timer is started.
    if (!m_paused) return;
    // The PIDs are replaced before the first write, so the clip matches the tables of the stream.
    // A null argument says that no PAT and PMT have arrived yet.
    m_authFrameClient.replacePids(m_patPmtValid ? m_patPmt : nullptr);
    m_controlAction.sendDataAll();
    setTimer(TIMER_CLIP, kClipReplayMs, nullptr);
}

void StreamerWorker::dealPatPmt(const uint8_t* data) {
    // The caller has to supply kPatPmtSize bytes, though only the first packet is tested. When the
    // test fails, the tables stored earlier stay in use.
    if (!tsPacketValid(data)) return;
    memcpy(m_patPmt, data, kPatPmtSize);
    m_patPmtValid = true;
    LOGD("dealPatPmt %x", data[0]);
}

void StreamerWorker::setKey(const char* key) {
    m_trackerClient.setUidKey(nullptr, key);
    m_vodWorker.setUidKey(nullptr, key);
}

bool StreamerWorker::isTrustedServer(const char* host, int port) {
    // Host and port must both equal one of the two configured pairs. Names are compared as text
    // without regard to case and are not resolved, so a name and the address it stands for do not
    // match.
    if (host == nullptr || host[0] == '\0') return false;
    if (strcasecmp(host, m_defaultTrackerHost) == 0 && port == m_defaultTrackerPort) return true;
    return m_routerHost[0] != '\0' && strcasecmp(host, m_routerHost) == 0 && port == m_routerPort;
}

// ---- what the control API reads ----

const uint8_t* StreamerWorker::clipBytes(int* length) {
    *length = (int)m_authFrameClient.clipLength();
    return m_authFrameClient.clip();
}

void StreamerWorker::ptsFigures(uint32_t* startPts, uint32_t* currentPts, uint32_t* endPts) {
    *startPts = m_startPts;
    *currentPts = m_currentPts;
    *endPts = m_endPts;
}

void StreamerWorker::streamSpeeds(uint32_t* speedIn, uint32_t* speedOut) {
    *speedIn = m_speedIn;
    *speedOut = m_speedOut;
}

void StreamerWorker::visitPeers(ControlPeerVisitor* visitor) {
    std::vector<Peer*> peers((size_t)m_peers.connectedCount());
    // The list is copied first, so the loop does not walk the live one while the visitor runs.
    // Only the n entries that snapshot reports are used.
    int n = peers.empty() ? 0 : m_peers.snapshot(peers.data(), (int)peers.size());
    for (int i = 0; i < n; ++i) {
        Peer* p = peers[(size_t)i];
        const PeerNode* node = p->getNode();
        // A session that went through reset has no node, and so no address to report.
        if (node == nullptr) continue;
        ControlPeerInfo info;
        info.ip = node->addr.ip;
        info.port = node->addr.port;
        info.peerType = p->peerType();
        info.chunksIn = p->recvCount();
        info.chunksOut = p->sentCount();
        info.upSpeed = p->upSpeed();
        info.downSpeed = p->downSpeed();
        visitor->onPeer(info);
    }
}

// ---- the chunk window ----

void StreamerWorker::resetCache() { m_window.resetCache(); }

void StreamerWorker::requestTick() { m_peers.requestTick(); }

void StreamerWorker::dealChunk(const uint8_t* record) {
    // With a time shift the position comes from dealTimeShiftInfo and then from the clock in the
    // tick, so live records must not move the window.
    if (m_timeShift) return;
    WindowRecord r = WindowRecord::read(record);
    // Zero means that no record has set the figures yet. Once a record with a nonzero end PTS has
    // done so, later records leave all three alone.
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
        // The readers closed above no longer count in the getMinChunk given to dealRecord, so the
        // order of the two matters. A placing, here or in dealTimeShiftInfo, is what sends
        // playlists out; a plain move only has new blocks to request.
        case ChunkWindow::RECORD_PLACED:
            m_windowUpdates++;
            requestTick();
            m_controlAction.sendM3U8All();
            return;
        case ChunkWindow::RECORD_MOVED:
            m_windowUpdates++;
            requestTick();
            return;
        case ChunkWindow::RECORD_RESET:
            // The outstanding requests name blocks of the old window.
            m_peers.cancelAllReq();
            m_windowUpdates++;
            // The writers hold positions in the old window and have to start over. requestTick
            // must stay behind cancelAllReq, or the requests just made for the new window would be
            // cancelled with the old ones.
            m_controlAction.resetWriters();
            requestTick();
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
    // New candidates are tried at once instead of at the next connect timer, up to 2000 ms later.
    // connectNewPeer tests m_paused as well, so the argument can only hold a connection back.
    if (listed && !paused) connectNewPeer();
}

void StreamerWorker::connectNewPeer() {
    if (m_paused) return;
    m_peers.connectNewPeer(getJiffies());
}

void StreamerWorker::putBackPeer(Peer* peer, bool drop) {
    // The figures are collected before the session goes back to the pool, since its counters are
    // cleared by reset before the next use. An ended session thus still counts in the next
    // delivery ratio.
    peer->tallyRatio(&m_ratioSent, &m_ratioAcked);
    m_peers.putBackPeer(peer, drop, getJiffies());
}

// ---- chunks, blocks and uploads of the sessions ----

void StreamerWorker::dealTimeShiftInfo(const uint8_t* record) {
    if (m_shiftPts == 0) return;  // only the first record of a time-shift start
    // The record holds three 32-bit little-endian PTS values at 0, 4 and 8 and a 64-bit position
    // at 12, so at least 12 + 8 = 20 bytes must be readable. m_shiftPts is cleared only after a
    // successful placing, so after a failure the next record tries again.
    if (!m_window.placeTimeShift((int64_t)getLe64(record + 12), getJiffies())) return;
    m_shiftPts = 0;
    m_startPts = getLe32(record);
    m_endPts = getLe32(record + 4);
    m_currentPts = getLe32(record + 8);
    m_windowUpdates++;
    m_controlAction.sendM3U8All();
}

void StreamerWorker::dealChunkData(Peer* peer, int64_t chunk, const uint8_t* data) {
    bool advanced = false;
    // Counted before the window decides, so a chunk it refuses still counts in the incoming speed
    // but not in the totals by origin below.
    m_chunksIn++;
    if (!m_window.dealChunkData(chunk, data, &advanced)) return;
    if (peer->isSource()) m_chunksFromSources++;
    else m_chunksFromPeers++;
    // A chunk stored further ahead gives the readers nothing new to write yet, so only one that
    // advanced the output leads to a push. During a pause the data is kept in the window and the
    // push is left to streamResume.
    if (!advanced || m_paused) return;
    if (m_inReceive) m_outputPending = true;
    else m_controlAction.sendDataAll();
}

void StreamerWorker::dealBlockFinish(Peer* peer, int64_t block) {
    (void)peer;
    if (!m_window.dealBlockFinish(block)) return;
    // Set once per stream: the time in ms from startStream to the first finished block.
    if (m_firstBlockMs < 0) m_firstBlockMs = getJiffies() - m_streamStartTime;
    sendHaveToPeers();
}

void StreamerWorker::sendChunkData(Peer* peer) { m_uploader.sendChunkData(peer, m_window); }

void StreamerWorker::sendHaveToPeers() {
    // The time moves on only when something was sent, so the HAVE interval tested in the tick runs
    // from the last real announcement.
    if (m_peers.sendHaveToPeers(m_window, m_streamId)) m_lastHaveTime = getJiffies();
}

// ---- credentials in messages to sources ----

bool StreamerWorker::addIdentityBlock(P2PPacket* packet, P2PHeader* header) {
    (void)header;
    char* block = packet->addBufWithLength(kPeerIdentitySize);
    return block != nullptr &&
           EngineKeys::buildPeerIdentity(m_trackerClient.credentials(), reinterpret_cast<uint8_t*>(block));
}

bool StreamerWorker::addTimeToken(P2PPacket* packet, P2PHeader* header) {
    char* token = packet->addBuf(kTimeTokenSize);
    // The flag bit is set only after room was found, so a packet without space gets neither the
    // bit nor the bytes. The token uses the server's clock carried forward to now, not the local
    // time of day.
    if (token == nullptr) return false;
    header->flags |= 0x40;
    uint8_t key[kAesKeySize];
    EngineKeys::engineKey(key);
    return EngineKeys::buildTimeToken(m_trackerClient.serverClock().at(getJiffies()), key,
                                      reinterpret_cast<uint8_t*>(token));
}

void StreamerWorker::addKeyReq(P2PPacket* packet, P2PHeader* header) {
    const StreamKeyTable& keys = m_trackerClient.keyTable();
    // A key is asked for when the table is empty or its first entry ends before the window starts.
    // Example: an entry from chunk 1000 with 500 chunks ends at 1500; a window start of 1500 asks
    // for nothing, 1501 adds the request.
    if (keys.count() > 0 &&
        (int64_t)(keys.entry(0).startChunk + keys.entry(0).chunkCount) >= m_window.startChunk())
        return;
    char* item = packet->addBuf(8);
    // With no room left the request is simply omitted, and the flag bit stays clear so that the
    // receiver does not look for the item.
    if (item == nullptr) return;
    header->flags |= 0x20;
    putLe64(item, (uint64_t)m_window.startChunk());
}

bool StreamerWorker::setCrypto(const uint8_t* keyList, int len) { return m_trackerClient.setCrypto(keyList, len); }

// Symmetric until the NAT test decides.
uint8_t StreamerWorker::getPeerType() const { return m_stunClient.getPeerType(); }

uint16_t StreamerWorker::getExtUpnpPort() const { return m_upnpc.getExtUpnpPort(); }

// ---- the 50 ms tick ----

void StreamerWorker::onSockSchedule(PSocket* socket) {
    if (socket != &m_udpSocket || !m_streaming) return;
    // Armed before the work, so the next tick is certain; stopStream cancels it if the stream
    // ends.
    m_udpSocket.schedule(kTickMs);
    int64_t now = getJiffies();
    // Requests, keepalives and uploads of the tick go out together.
    beginSendBatch();
    m_uploader.startTick();
    int64_t elapsed = now - m_lastSpeedTime;
    // Speeds are worked out over the time that really passed, not a nominal second. Example: 400
    // chunks after 1050 ms give 400 * 1316000 / 1050 = 501333 bytes per second.
    bool speedTick = elapsed > kSpeedTickMs;
    bool ratioTick = now - m_lastRatioTime > kRatioTickMs;
    // Speed and delivery figures, time-outs, resends and keepalives of
    // every session; a session may end here.
    // Swarm rules: how long the output has waited on its next block, for
    // the requests the sessions make in their ticks.
    if (m_window.rules().swarm) m_window.noteHead(now);
    // An elapsed time of 0 marks a tick without speed figures. The ratio sums are filled during
    // this call, so they have to be read after it, further down.
    m_peers.tickPeers(now, speedTick ? elapsed : 0, ratioTick, &m_ratioSent, &m_ratioAcked);
    if (speedTick) {
        m_speedIn = bytesPerSecond(m_chunksIn, elapsed);
        m_speedOut = bytesPerSecond(m_chunksOut, elapsed);
        m_trackerClient.addSpeedSample(m_speedOut, m_speedIn);
        flushLogLimits();
        m_chunksIn = m_chunksOut = 0;
        m_lastSpeedTime = now;
        if (m_procCtrlChannel != nullptr && m_procCtrlChannel->isConnected()) {
            char text[96];
            // The text has 24 fixed characters, two speeds of at most 10 digits and a count of at
            // most 20, so 64 in all. It fits the buffer, and len is its true length.
            int len = snprintf(text, sizeof(text), "{\"in\":%lu, \"out\":%lu, \"peer\":%lu}",
                               (unsigned long)m_speedIn, (unsigned long)m_speedOut,
                               (unsigned long)m_peers.peerList().size());
            m_procCtrlChannel->send(3, 0, text, len);
        }
    }
    if (m_window.rules().swarm) {
        m_peers.showPeersToWindow(m_window);
    }
    m_uploader.round(m_peers.activePeers(), m_window);
    // The round comes after the speed figure was taken and its counters cleared, so these chunks
    // count in the next figure. m_chunksOut covers one speed interval, m_chunksToPeers the whole
    // stream.
    int64_t sent = m_uploader.takeChunksOut();
    m_chunksOut += sent;
    m_chunksToPeers += sent;
    if (ratioTick) {
        // The test avoids a division by zero when nothing was sent. The product is formed in 64
        // bits, as 32 would overflow above 42949672 acknowledged chunks. Example: 950 of 1000
        // gives 95.
        if (m_ratioSent != 0) LOGD("finish ratio %d", (int)((uint64_t)m_ratioAcked * 100 / m_ratioSent));
        m_ratioSent = m_ratioAcked = 0;
        m_lastRatioTime = now;
    }
    sendHaveToPeers();
    // Swarm rules: finished blocks are announced within the HAVE interval,
    // however few.
    if (m_window.rules().swarm && now - m_lastHaveTime >= m_window.rules().haveIntervalMs &&
        m_peers.sendHaveToPeers(m_window, m_streamId, 1))
        m_lastHaveTime = now;
    // The tracker lists an engine by the type its last REPORT gave: a type
    // the NAT test has just decided goes out at once.
    if (m_earlyReport && getPeerType() != m_reportedType && m_trackerClient.reportNow())
        m_reportedType = getPeerType();
    endSendBatch();
    // No live record moves a time-shifted window, so the clock does, with the first chunk a reader
    // still needs passed along as the limit.
    if (m_timeShift) m_window.timeShiftMove(now, m_controlAction.getMinChunk());
    publishStatus();
}

// ---- process-control mode ----

bool StreamerWorker::onCtrlConnected(ProcCtrlChannel* ch, JsonDocument* doc) {
    (void)doc;
    // The worker names itself by its stream id. In this mode the connection starts the stream, and
    // its loss ends the loop through onCtrlClosed.
    char text[64];
    int len = snprintf(text, sizeof(text), "{\"workerId\": %d}", m_streamId);
    ch->send(0, 0, text, len);
    startStream(m_streamId, nullptr, 0, false, 0);
    return true;
}

void StreamerWorker::onCtrlClosed(ProcCtrlChannel* ch) {
    (void)ch;
    // onUninit deletes the channel, so the quit goes through the event queue and lets this
    // callback of the channel return first.
    postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
}

bool StreamerWorker::onCtrlMessage(ProcCtrlChannel* ch, int type, unsigned param, JsonDocument* doc) {
    (void)ch;
    (void)param;
    (void)doc;
    // Message type 2 ends the loop in the same way; other types are accepted without effect.
    if (type == 2) postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
    return true;
}

// ---- status for other threads ----

void StreamerWorker::publishStatus() {
    // The snapshot is gathered without the lock, as the engine thread owns these fields. The lock
    // covers only the final copy, so a caller of getStatus waits no longer than that.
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
    // The bytes are copied only when valid, so a user of the status has to look at patPmtValid
    // before patPmt.
    if (m_patPmtValid) memcpy(s.patPmt, m_patPmt, sizeof(s.patPmt));
    const StreamKeyTable& keys = m_trackerClient.keyTable();
    s.streamKeys = keys.count();
    if (keys.count() > 0) {
        const StreamKeyEntry& last = keys.entry(keys.count() - 1);
        s.firstKeyChunk = (int64_t)keys.entry(0).startChunk;
        // The end is exclusive: a last entry that starts at chunk 3000 and covers 500 gives 3500,
        // the first chunk without a key.
        s.keysEnd = (int64_t)(last.startChunk + last.chunkCount);
    }
    s.candidates = m_peers.candidateCount();
    s.connectedSources = m_peers.sourceList().size();
    s.connectedPeers = m_peers.peerList().size();
    s.chunksFromSources = m_chunksFromSources;
    s.chunksFromPeers = m_chunksFromPeers;
    s.chunksToPeers = m_chunksToPeers;
    s.firstBlockMs = m_firstBlockMs;
    s.speedIn = m_speedIn;
    s.speedOut = m_speedOut;
    s.kills = m_kills;
    s.natType = m_stunClient.getPeerType();
    s.inNat = m_stunClient.isInNat();
    s.natTests = m_stunClient.decidedTests();
    s.natEvents = m_natEvents;
    s.datagramsIn = m_datagramsIn;
    m_statusLock.lock();
    m_status = s;
    m_statusLock.unlock();
}

// Returns a copy, so the caller can read it without holding the lock. It shows the state at the
// last publishStatus, not at the moment of the call.
WorkerStatus StreamerWorker::getStatus() {
    m_statusLock.lock();
    WorkerStatus s = m_status;
    m_statusLock.unlock();
    return s;
}
