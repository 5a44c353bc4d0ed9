#include "workerclienthost.h"

#include <string.h>

#include "logger.h"
#include "streamerworker.h"

namespace {

const int kClipReplayMs = 1600;  // the clip is written again to paused readers

// The first of two TS packets: sync byte, no transport error, and an
// adaptation-field control other than the reserved 0.
bool tsPacketValid(const uint8_t* p) { return p[0] == 0x47 && (p[1] & 0x80) == 0 && (p[3] & 0x30) != 0; }

}  // namespace

EventLooper* WorkerClientHost::clientLooper() { return m_worker; }

uint16_t WorkerClientHost::getStreamId() const { return m_worker->m_state.streamId; }

uint8_t WorkerClientHost::getPeerType() const { return m_worker->getPeerType(); }

uint16_t WorkerClientHost::getExtUpnpPort() const { return m_worker->m_nat.upnp().getExtUpnpPort(); }

void WorkerClientHost::publishStatus() { m_worker->publishStatus(); }

void WorkerClientHost::dealKill() {
    StreamerWorker& w = *m_worker;
    w.stopStream();
    // The player's connections would stay open with nothing to read.
    w.m_controlAction.streamKilled();
    w.m_kills++;
    LOGD("killed");
}

void WorkerClientHost::streamPause() {
    StreamerWorker& w = *m_worker;
    if (w.m_state.paused) return;
    LOGD(" ");
    w.m_state.paused = true;
    while (Peer* p = w.m_peers.firstConnected()) p->leave();
    w.m_authFrameClient.streamPause(w.m_state.streamId);
}

void WorkerClientHost::streamResume() {
    StreamerWorker& w = *m_worker;
    if (!w.m_state.paused) return;
    LOGD(" ");
    w.m_state.paused = false;
    w.m_authFrameClient.streamResume();
    w.m_controlAction.sendDataAll();
    w.killTimer(StreamerWorker::TIMER_CLIP, nullptr);
}

void WorkerClientHost::dealPatPmt(const uint8_t* data) {
    StreamerWorker& w = *m_worker;
    if (!tsPacketValid(data)) return;
    memcpy(w.m_state.patPmt, data, kPatPmtSize);
    w.m_state.patPmtValid = true;
    LOGD("dealPatPmt %x", data[0]);
}

void WorkerClientHost::dealChunk(const uint8_t* record) {
    StreamerWorker& w = *m_worker;
    if (w.m_state.timeShift) return;
    WindowRecord r = WindowRecord::read(record);
    if (w.m_state.currentPts == 0) {
        w.m_state.startPts = r.startPts;
        w.m_state.endPts = w.m_state.currentPts = r.endPts;
    }
    // A reader the sources left behind would force a window reset on every
    // other reader: it is closed instead, and the window catches up.
    if (w.m_window.canCatchUp(r)) w.m_controlAction.closeReadersBehind(r.realStartIdx);
    // The window start stays at or before the slowest TS reader's next
    // chunk (without readers, at or before the first chunk still missing).
    switch (w.m_window.dealRecord(r, w.getJiffies(), w.m_controlAction.getMinChunk())) {
        case ChunkWindow::RECORD_PLACED:
            w.m_state.windowUpdates++;
            w.m_peers.requestTick();
            w.m_controlAction.sendM3U8All();
            return;
        case ChunkWindow::RECORD_MOVED:
            w.m_state.windowUpdates++;
            w.m_peers.requestTick();
            return;
        case ChunkWindow::RECORD_RESET:
            // The outstanding requests name blocks of the old window.
            w.m_peers.cancelAllReq();
            w.m_state.windowUpdates++;
            w.m_controlAction.resetWriters();
            w.m_peers.requestTick();
            return;
        default:
            return;
    }
}

void WorkerClientHost::dealTrackerRsp(const uint8_t* list, int len, bool paused) {
    StreamerWorker& w = *m_worker;
    bool listed = w.m_peers.dealTrackerRsp(list, len);
    // The sources connected next start their pace knowing the crowd.
    if (listed && w.m_window.rules().swarm) w.m_window.setNeighbours(w.m_peers.knownPeerCount());
    if (listed && !paused) w.m_peerHost.connectNewPeer();
}

void WorkerClientHost::authFrameReady() {
    StreamerWorker& w = *m_worker;
    if (!w.m_state.paused) return;
    w.m_authFrameClient.replacePids(w.m_state.patPmtValid ? w.m_state.patPmt : nullptr);
    w.m_controlAction.sendDataAll();
    w.setTimer(StreamerWorker::TIMER_CLIP, kClipReplayMs, nullptr);
}
