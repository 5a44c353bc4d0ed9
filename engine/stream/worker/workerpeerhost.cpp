#include "workerpeerhost.h"

#include "byteorder.h"
#include "enginekeys.h"
#include "streamerworker.h"

int64_t WorkerPeerHost::peerClock() { return m_worker->getJiffies(); }

uint8_t WorkerPeerHost::getPeerType() const { return m_worker->getPeerType(); }

uint16_t WorkerPeerHost::getStreamId() const { return m_worker->getStreamId(); }

uint64_t WorkerPeerHost::getSessionId() const { return m_worker->m_trackerClient.getSessionId(); }

uint16_t WorkerPeerHost::getExtUpnpPort() const { return m_worker->getExtUpnpPort(); }

bool WorkerPeerHost::isTimeShift() { return m_worker->m_timeShift; }

int WorkerPeerHost::getShiftPts() { return m_worker->m_shiftPts; }

ChunkWindow& WorkerPeerHost::chunkWindow() { return m_worker->m_window; }

void WorkerPeerHost::sendDatagram(P2PPacket* packet, uint32_t ip, uint16_t port) {
    m_worker->m_port.send(packet, ip, port);
}

void WorkerPeerHost::send2Tracker(P2PPacket* packet) {
    const TrackerClient& tracker = m_worker->m_trackerClient;
    m_worker->m_port.socket().write2(packet->data(), packet->size(), tracker.getTrackerIp(),
                                     tracker.getTrackerPort());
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
    header->flags |= 0x40;
    uint8_t key[kAesKeySize];
    EngineKeys::engineKey(key);
    return EngineKeys::buildTimeToken(m_worker->m_trackerClient.serverClock().at(m_worker->getJiffies()), key,
                                      reinterpret_cast<uint8_t*>(token));
}

void WorkerPeerHost::addKeyReq(P2PPacket* packet, P2PHeader* header) {
    const StreamKeyTable& keys = m_worker->m_trackerClient.keyTable();
    const ChunkWindow& window = m_worker->m_window;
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
    if (w.m_shiftPts == 0) return;  // only the first record of a time-shift start
    if (!w.m_window.placeTimeShift((int64_t)getLe64(record + 12), w.getJiffies())) return;
    w.m_shiftPts = 0;
    w.m_startPts = getLe32(record);
    w.m_endPts = getLe32(record + 4);
    w.m_currentPts = getLe32(record + 8);
    w.m_windowUpdates++;
    w.m_controlAction.sendM3U8All();
}

void WorkerPeerHost::dealChunkData(Peer* peer, int64_t chunk, const uint8_t* data) {
    StreamerWorker& w = *m_worker;
    bool advanced = false;
    w.m_figures.chunksIn++;
    if (!w.m_window.dealChunkData(chunk, data, &advanced)) return;
    if (peer->isSource()) w.m_figures.chunksFromSources++;
    else w.m_figures.chunksFromPeers++;
    if (!advanced || w.m_paused) return;
    if (w.m_inReceive) w.m_outputPending = true;
    else w.m_controlAction.sendDataAll();
}

void WorkerPeerHost::dealBlockFinish(Peer* peer, int64_t block) {
    (void)peer;
    StreamerWorker& w = *m_worker;
    if (!w.m_window.dealBlockFinish(block)) return;
    if (w.m_figures.firstBlockMs < 0) w.m_figures.firstBlockMs = w.getJiffies() - w.m_figures.streamStartTime;
    w.sendHaveToPeers();
}

void WorkerPeerHost::sendChunkData(Peer* peer) { m_worker->m_uploader.sendChunkData(peer, m_worker->m_window); }

void WorkerPeerHost::putBackPeer(Peer* peer, bool drop) {
    StreamerWorker& w = *m_worker;
    peer->tallyRatio(&w.m_figures.ratioSent, &w.m_figures.ratioAcked);
    w.m_peers.putBackPeer(peer, drop, w.getJiffies());
}

void WorkerPeerHost::changePeerPort(Peer* peer, int port) { m_worker->m_peers.changePeerPort(peer, port); }
