/*
 * Routes incoming datagrams by message type and sender address: to the tracker client, to the peer
 * table, or to the connected session at that address. The sessions call back here with chunks,
 * finished blocks and their own end. Those calls update the chunk window and the figures, and from
 * there set off output to the readers or HAVEs to the peers. Much of the stream state used here is
 * shared with the rest of the worker through m_state, m_window and m_figures, so the order in
 * which a method changes them matters.
 */
#include "workerpeerhost.h"

#include "byteorder.h"
#include "enginekeys.h"
#include "livemessages.h"
#include "logger.h"
#include "loglimiter.h"
#include "streamerworker.h"

int64_t WorkerPeerHost::peerClock() { return m_worker->getJiffies(); }

uint8_t WorkerPeerHost::getPeerType() const { return m_worker->getPeerType(); }

uint16_t WorkerPeerHost::getStreamId() const { return m_worker->m_state.streamId; }

uint64_t WorkerPeerHost::getSessionId() const { return m_worker->m_trackerClient.getSessionId(); }

uint16_t WorkerPeerHost::getExtUpnpPort() const { return m_worker->m_nat.upnp().getExtUpnpPort(); }

bool WorkerPeerHost::isTimeShift() { return m_worker->m_state.timeShift; }

int WorkerPeerHost::getShiftPts() { return m_worker->m_state.shiftPts; }

ChunkWindow& WorkerPeerHost::chunkWindow() { return m_worker->m_window; }

void WorkerPeerHost::sendDatagram(P2PPacket* packet, uint32_t ip, uint16_t port) {
    m_worker->m_port.send(packet, ip, port);
}

// Written directly to the socket, whereas sendDatagram goes through m_port.send. The address is
// read from the tracker client on each call, so a change of tracker takes effect with the next
// packet.
void WorkerPeerHost::send2Tracker(P2PPacket* packet) {
    const TrackerClient& tracker = m_worker->m_trackerClient;
    m_worker->m_port.socket().write2(packet->data(), packet->size(), tracker.getTrackerIp(),
                                     tracker.getTrackerPort());
}

// ---- datagrams in ----

bool WorkerPeerHost::fromTracker(uint32_t ip, uint16_t port) const {
    StreamerWorker& w = *m_worker;
    return ip == w.m_trackerClient.getTrackerIp() && port == w.m_trackerClient.getTrackerPort();
}

// Cases that return have dealt with the datagram or dropped it; those that break go on to the
// session lookup at the end.
void WorkerPeerHost::dispatch(P2PPacket* packet, uint32_t ip, uint16_t port) {
    StreamerWorker& w = *m_worker;
    P2PHeader* h = packet->header();
    // While nothing plays the current id is 0 (0xFFFF before the first
    // stream): a datagram carrying it must not revive the tracker session
    // or admit peers.
    if (!w.m_state.streaming || h->streamId != w.m_state.streamId) return;
    Peer* peer = nullptr;
    switch (h->type) {
        case MSG_CONNECT:
            w.m_peers.dealPeerConnect(packet, ip, port);
            return;
        case MSG_CONNECT_RSP:
            if (fromTracker(ip, port)) {
                w.m_trackerClient.onPacket(packet, ip, port);
                return;
            }
            break;  // a peer's CONNECT OK
        case MSG_REPORT_RSP:
            // Only the tracker answers REPORTs; the session id is tested too.
            if (fromTracker(ip, port)) w.m_trackerClient.onPacket(packet, ip, port);
            return;
        case MSG_KILL:
            // Sources share the tracker's session id, and may end it too.
            peer = w.m_peers.findConnected(ip, port);
            if (fromTracker(ip, port) || (peer != nullptr && peer->isSource()))
                w.m_trackerClient.onPacket(packet, ip, port);
            return;
        case MSG_PUNCH:
            // Punches are relayed by the tracker; from anyone else they are
            // not taken.
            if (fromTracker(ip, port)) w.m_peers.dealPunchReq(packet);
            return;
        case MSG_UPNP_CONNECT:
            w.m_peers.dealUpnpConnection(packet, ip, port);
            return;
        case MSG_UPNP_CONNECT_RSP:
            LOGD_LIMITED("upnp rsp ===");
            w.m_peers.dealUpnpConnectionRsp(packet, ip, port);
            return;
        default:
            break;
    }
    // Reached by a CONNECT_RSP that is not from the tracker and by the types without a case above.
    // A sender with no connected session is ignored.
    peer = w.m_peers.findConnected(ip, port);
    if (peer != nullptr) peer->onPacket(packet);
}

void WorkerPeerHost::sendHaveToPeers() {
    StreamerWorker& w = *m_worker;
    // lastHaveTime moves only when the table reports true, as in dealBlockFinish.
    if (w.m_peers.sendHaveToPeers(w.m_window, w.m_state.streamId)) w.m_figures.lastHaveTime = w.getJiffies();
}

void WorkerPeerHost::connectNewPeer() {
    StreamerWorker& w = *m_worker;
    if (w.m_state.paused) return;
    w.m_peers.connectNewPeer(w.getJiffies());
}

// ---- credentials in messages to sources ----

bool WorkerPeerHost::addIdentityBlock(P2PPacket* packet, P2PHeader* header) {
    (void)header;
    char* block = packet->addBufWithLength(kPeerIdentitySize);
    return block != nullptr && EngineKeys::buildPeerIdentity(m_worker->m_trackerClient.credentials(),
                                                             reinterpret_cast<uint8_t*>(block));
}

bool WorkerPeerHost::addTimeToken(P2PPacket* packet, P2PHeader* header) {
    char* token = packet->addBuf(kTimeTokenSize);
    if (token == nullptr) return false;
    // Set only once the token's bytes are reserved, so a packet that had no room for them doesn't
    // announce a token.
    header->flags |= 0x40;
    uint8_t key[kAesKeySize];
    EngineKeys::engineKey(key);
    // The token's time is the tracker client's server clock worked out for the current jiffies,
    // not this machine's wall clock.
    return EngineKeys::buildTimeToken(m_worker->m_trackerClient.serverClock().at(m_worker->getJiffies()), key,
                                      reinterpret_cast<uint8_t*>(token));
}

void WorkerPeerHost::addKeyReq(P2PPacket* packet, P2PHeader* header) {
    const StreamKeyTable& keys = m_worker->m_trackerClient.keyTable();
    const ChunkWindow& window = m_worker->m_window;
    // Only the first key entry is looked at. If it starts at chunk 1000 and counts 500 chunks, a
    // window starting at 1200 asks for nothing, while one starting at 1600 sends its start chunk
    // as the request. With an empty table the request is always made.
    if (keys.count() > 0 && (int64_t)(keys.entry(0).startChunk + keys.entry(0).chunkCount) >= window.startChunk())
        return;
    char* item = packet->addBuf(8);
    if (item == nullptr) return;
    header->flags |= 0x20;
    putLe64(item, (uint64_t)window.startChunk());
}

bool WorkerPeerHost::setCrypto(const uint8_t* keyList, int len) {
    return m_worker->m_trackerClient.setCrypto(keyList, len);
}

// ---- chunks, blocks and uploads of the sessions ----

void WorkerPeerHost::dealTimeShiftInfo(const uint8_t* record) {
    StreamerWorker& w = *m_worker;
    if (w.m_state.shiftPts == 0) return;  // only the first record of a time-shift start
    // A record the window refuses leaves shiftPts as it is, so a later record gets another try.
    // Clearing it any earlier would make the test above turn that record away.
    if (!w.m_window.placeTimeShift((int64_t)getLe64(record + 12), w.getJiffies())) return;
    w.m_state.shiftPts = 0;
    // The record is little-endian: start, end and current PTS at offsets 0, 4 and 8, then the
    // 64-bit chunk number at 12. The caller must therefore pass at least 20 readable bytes.
    w.m_state.startPts = getLe32(record);
    w.m_state.endPts = getLe32(record + 4);
    w.m_state.currentPts = getLe32(record + 8);
    w.m_state.windowUpdates++;
    w.m_controlAction.sendM3U8All();
}

void WorkerPeerHost::dealChunkData(Peer* peer, int64_t chunk, const uint8_t* data) {
    StreamerWorker& w = *m_worker;
    bool advanced = false;
    // Counted before the window decides, so chunksIn includes chunks it refuses and can exceed the
    // sum of the source and peer counts.
    w.m_figures.chunksIn++;
    if (!w.m_window.dealChunkData(chunk, data, &advanced)) return;
    if (peer->isSource()) w.m_figures.chunksFromSources++;
    else w.m_figures.chunksFromPeers++;
    // A paused stream still takes chunks into the window and the figures; only the output to the
    // readers is held back.
    if (!advanced || w.m_state.paused) return;
    // While inReceive is set, a chunk only marks output as pending, so several chunks arriving in
    // that time share one mark instead of each starting a send.
    if (w.m_state.inReceive) w.m_state.outputPending = true;
    else w.m_controlAction.sendDataAll();
}

void WorkerPeerHost::dealBlockFinish(Peer* peer, int64_t block) {
    (void)peer;
    StreamerWorker& w = *m_worker;
    if (!w.m_window.dealBlockFinish(block)) return;
    int64_t now = w.getJiffies();
    // A negative value means no block has finished yet, so only the first one sets it. A stream
    // started at 5000 whose first block finishes at 5800 records 800, and later blocks leave that
    // alone.
    if (w.m_figures.firstBlockMs < 0) w.m_figures.firstBlockMs = now - w.m_figures.streamStartTime;
    if (w.m_peers.blockFinished(w.m_window, w.m_state.streamId, block)) w.m_figures.lastHaveTime = now;
}

void WorkerPeerHost::sendChunkData(Peer* peer) { m_worker->m_uploader.sendChunkData(peer, m_worker->m_window); }

int WorkerPeerHost::connectedSources() const { return (int)m_worker->m_peers.sourceList().size(); }

void WorkerPeerHost::putBackPeer(Peer* peer, bool drop) {
    StreamerWorker& w = *m_worker;
    // The session's counts are added to the worker's totals before the table takes the peer back;
    // the peer is not touched after that call.
    peer->tallyRatio(&w.m_figures.ratioSent, &w.m_figures.ratioAcked);
    w.m_peers.putBackPeer(peer, drop, w.getJiffies());
}

void WorkerPeerHost::changePeerPort(Peer* peer, int port) { m_worker->m_peers.changePeerPort(peer, port); }
