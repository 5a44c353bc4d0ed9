/*
 * Answers the control API by reading the worker's members at the moment of each call, and passes
 * its commands straight on to the worker. No state is kept here besides the worker pointer. The
 * window, key table, PAT/PMT and clip are handed out as references or pointers rather than copied
 * by this class, so a caller sees the worker's own data and not a frozen picture of it.
 */
#include "workercontrolhost.h"

#include <vector>

#include "streamerworker.h"

bool WorkerControlHost::isStreaming() { return m_worker->m_state.streaming; }

uint16_t WorkerControlHost::currentStreamId() { return m_worker->m_state.streamId; }

bool WorkerControlHost::isTimeShifted() { return m_worker->m_state.timeShift; }

bool WorkerControlHost::isStreamPaused() { return m_worker->m_state.paused; }

const ChunkWindow& WorkerControlHost::liveWindow() { return m_worker->m_window; }

uint32_t WorkerControlHost::windowUpdates() { return m_worker->m_state.windowUpdates; }

// Null until patPmtValid is set, so a caller must test the pointer before it reads the tables.
const uint8_t* WorkerControlHost::streamPatPmt() { return m_worker->m_state.patPmtValid ? m_worker->m_state.patPmt : nullptr; }

const StreamKeyTable& WorkerControlHost::streamKeys() { return m_worker->m_trackerClient.keyTable(); }

// The placeholder clip held by the clip client; null while none.
const uint8_t* WorkerControlHost::clipBytes(int* length) {
    *length = (int)m_worker->m_authFrameClient.clipLength();
    return m_worker->m_authFrameClient.clip();
}

void WorkerControlHost::ptsFigures(uint32_t* startPts, uint32_t* currentPts, uint32_t* endPts) {
    *startPts = m_worker->m_state.startPts;
    *currentPts = m_worker->m_state.currentPts;
    *endPts = m_worker->m_state.endPts;
}

void WorkerControlHost::streamSpeeds(uint32_t* speedIn, uint32_t* speedOut) {
    *speedIn = m_worker->m_figures.speedIn;
    *speedOut = m_worker->m_figures.speedOut;
}

void WorkerControlHost::visitPeers(ControlPeerVisitor* visitor) {
    PeerTable& table = m_worker->m_peers;
    // Pointers are collected first and the visitor is called afterwards, so the visit doesn't walk
    // the table itself. The vector holds pointers, not copies of the peers. With nobody connected
    // the snapshot is skipped and the loop runs zero times.
    std::vector<Peer*> peers((size_t)table.connectedCount());
    int n = peers.empty() ? 0 : table.snapshot(peers.data(), (int)peers.size());
    for (int i = 0; i < n; ++i) {
        Peer* p = peers[(size_t)i];
        const PeerNode* node = p->getNode();
        // A session without a node has no address to report and is left out, so the visitor may be
        // called fewer times than connectedCount() says.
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

VODWorker* WorkerControlHost::vodWorker() { return &m_worker->m_vodWorker; }

void WorkerControlHost::startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift,
                                    int shiftPts) {
    m_worker->startStream(streamId, trackerHost, trackerPort, timeShift, shiftPts);
}

void WorkerControlHost::stopStream() { m_worker->stopStream(); }

bool WorkerControlHost::isTrustedServer(const char* host, int port) {
    return m_worker->m_setup.isTrustedServer(host, port);
}

void WorkerControlHost::setKey(const char* key) { m_worker->setKey(key); }
