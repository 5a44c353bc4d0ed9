// libFuzzer target over what peers, sources and the tracker's punch relay
// can make the engine do: the worker's datagram dispatch (as in
// StreamerWorker::dispatch, minus the tracker client) over a real
// PeerTable, Peer sessions, ChunkWindow (given or swarm scheduling rules)
// and Uploader, with tracker peer lists, chunk-window records, pause,
// own-type changes and 50 ms ticks mixed in. Released Peers and PeerNodes are freed at once (pool/nodepool.h),
// and the table's bookkeeping is checked after every step.
//
// Built from the engine's sources rather than its library, so that
// pool/nodepool.h replaces the recycling pool.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "byteorder.h"
#include "chunkwindow.h"
#include "fuzzinput.h"
#include "livemessages.h"
#include "logger.h"
#include "p2ppacket.h"
#include "peer.h"
#include "peerhost.h"
#include "peernode.h"
#include "peertable.h"
#include "streamkeytable.h"
#include "uploader.h"

namespace {

const uint16_t kStream = 101;
// 16 senders: four addresses of 127/8 with four ports each; the last one
// stands for the tracker.
const int kTracker = 15;
uint32_t ipOf(int sender) { return 0x0100007fu + ((uint32_t)(sender >> 2) << 24); }
uint16_t portOf(int sender) { return (uint16_t)(1000 + (sender & 3)); }

// The worker's side of the sessions, as StreamerWorker does it.
class FuzzHost : public PeerHost {
public:
    explicit FuzzHost(ChunkWindow* w) : window(w), table(this) { w->resetCache(); }

    int64_t peerClock() override { return now; }
    uint8_t getPeerType() const override { return ownType; }
    uint16_t getStreamId() const override { return kStream; }
    uint64_t getSessionId() const override { return 0x5151; }
    uint16_t getExtUpnpPort() const override { return upnpPort; }
    bool isTimeShift() override { return timeShift; }
    int getShiftPts() override { return shiftPts; }
    ChunkWindow& chunkWindow() override { return *window; }
    void sendDatagram(P2PPacket* packet, uint32_t, uint16_t) override { checkSent(packet); }
    void send2Tracker(P2PPacket* packet) override { checkSent(packet); }
    bool addIdentityBlock(P2PPacket* packet, P2PHeader*) override {
        char* b = packet->addBufWithLength(80);
        if (b != nullptr) memset(b, 1, 80);
        return b != nullptr;
    }
    bool addTimeToken(P2PPacket* packet, P2PHeader* h) override {
        char* t = packet->addBuf(16);
        if (t == nullptr) return false;
        memset(t, 2, 16);
        h->flags |= 0x40;
        return true;
    }
    void addKeyReq(P2PPacket* packet, P2PHeader* h) override {
        char* t = packet->addBuf(8);
        if (t == nullptr) return;
        h->flags |= 0x20;
        putLe64(t, (uint64_t)window->startChunk());
    }
    bool setCrypto(const uint8_t* list, int len) override { return keys.setRelayedList(list, len); }
    void dealTimeShiftInfo(const uint8_t* record) override {
        if (shiftPts == 0) return;
        if (window->placeTimeShift((int64_t)getLe64(record + 12), now)) shiftPts = 0;
    }
    void dealChunkData(Peer*, int64_t chunk, const uint8_t* data) override {
        bool advanced = false;
        window->dealChunkData(chunk, data, &advanced);
    }
    void dealBlockFinish(Peer*, int64_t block) override {
        if (window->dealBlockFinish(block)) table.sendHaveToPeers(*window, kStream);
    }
    void sendChunkData(Peer* peer) override { uploader.sendChunkData(peer, *window); }
    void putBackPeer(Peer* peer, bool drop) override {
        uint32_t sent = 0, acked = 0;
        peer->tallyRatio(&sent, &acked);
        table.putBackPeer(peer, drop, now);
    }
    void changePeerPort(Peer* peer, int port) override { table.changePeerPort(peer, port); }

    void dispatch(P2PPacket* packet, int sender);
    void stopAll() {
        while (Peer* p = table.firstConnected()) putBackPeer(p, true);
        table.clearCandidates();
    }
    void checkInvariants();

    int64_t now = 100000;
    uint8_t ownType = PEER_FULL_CONE;
    uint16_t upnpPort = 0;
    bool timeShift = false;
    int shiftPts = 0;
    ChunkWindow* window;
    PeerTable table;
    Uploader uploader;
    StreamKeyTable keys;

private:
    void checkSent(P2PPacket* p) {
        if (p->size() < P2PPacket::kHeaderSize || p->size() > p->bufSize() || !p->isValid()) abort();
    }
};

void FuzzHost::dispatch(P2PPacket* packet, int sender) {
    uint32_t ip = ipOf(sender);
    uint16_t port = portOf(sender);
    bool fromTracker = sender == kTracker;
    P2PHeader* h = packet->header();
    if (h->streamId != kStream) return;
    Peer* peer = nullptr;
    switch (h->type) {
        case MSG_CONNECT:
            table.dealPeerConnect(packet, ip, port);
            return;
        case MSG_CONNECT_RSP:
            if (fromTracker) return;  // the tracker client's
            break;
        case MSG_REPORT_RSP:
            return;
        case MSG_KILL:
            peer = table.findConnected(ip, port);
            if (fromTracker || (peer != nullptr && peer->isSource())) stopAll();
            return;
        case MSG_PUNCH:
            if (fromTracker) table.dealPunchReq(packet);
            return;
        case MSG_UPNP_CONNECT:
            table.dealUpnpConnection(packet, ip, port);
            return;
        case MSG_UPNP_CONNECT_RSP:
            table.dealUpnpConnectionRsp(packet, ip, port);
            return;
        default:
            break;
    }
    peer = table.findConnected(ip, port);
    if (peer != nullptr) peer->onPacket(packet);
}

void FuzzHost::checkInvariants() {
    std::vector<Peer*> peers((size_t)table.connectedCount() + 1);
    int n = table.snapshot(peers.data(), (int)peers.size());
    if (n != table.connectedCount()) abort();
    for (int i = 0; i < n; ++i) {
        PeerNode* node = peers[(size_t)i]->getNode();
        if (node == nullptr || node->peer != peers[(size_t)i]) abort();
        if (table.findConnected(node->addr.ip, node->addr.port) == nullptr) abort();
    }
    if (table.sourceList().size() + table.peerList().size() != table.connectedCount()) abort();
    if (table.candidateSourceCount() + table.candidatePeerCount() != table.candidateCount()) abort();
    if (window->endChunk() < window->startChunk()) abort();
    if (window->endChunk() - window->startChunk() > ChunkWindow::kWindowChunks) abort();
    if (window->finishedChunk() < window->startChunk()) abort();
}

// A datagram from one of the senders. Option bits help the fuzzer past the
// first checks: the current stream id, a payload length that matches, the
// session id of the Peer at that address.
void sendDatagram(FuzzHost& h, FuzzInput& in) {
    int sender = in.u8() & 15;
    uint8_t opts = in.u8();
    const uint8_t* bytes = nullptr;
    size_t len = in.take(in.u16() % (P2PPacket::kBufSize + 1), &bytes);
    P2PPacket p;
    memcpy(p.data(), bytes, len);
    if (len >= (size_t)P2PPacket::kHeaderSize) {
        if (opts & 1) putLe16(p.data() + 5, kStream);
        if (opts & 2) putLe16(p.data() + 3, (uint16_t)(len - P2PPacket::kHeaderSize));
        Peer* peer = h.table.findConnected(ipOf(sender), portOf(sender));
        if ((opts & 4) && peer != nullptr) putLe64(p.data() + 7, peer->getSessionId());
    }
    if (!p.setDataLen((int)len) || !p.isValid()) return;
    h.dispatch(&p, sender);
}

// The 50 ms tick of the worker, after `elapsed` ms.
void tick(FuzzHost& h, int64_t elapsed) {
    h.now += elapsed;
    h.uploader.startTick();
    uint32_t sent = 0, acked = 0;
    h.table.tickPeers(h.now, elapsed, true, &sent, &acked, (h.now & 64) != 0);
    h.uploader.round(h.table.activePeers(), *h.window);
    h.table.sendHaveToPeers(*h.window, kStream);
    if (h.window->rules().swarm) {
        h.table.showPeersToWindow(*h.window);
        h.table.sendHaveToPeers(*h.window, kStream, 1);
    }
    if (h.timeShift) h.window->timeShiftMove(h.now, -1);
}

// A tracker peer list naming some of the senders.
void trackerList(FuzzHost& h, FuzzInput& in) {
    int n = in.u8() % 12;
    std::vector<uint8_t> list;
    for (int i = 0; i < n; ++i) {
        int sender = in.u8() & 15;
        uint8_t e[7];
        uint32_t ip = ipOf(sender);
        memcpy(e, &ip, 4);
        putLe16(e + 4, portOf(sender));
        e[6] = (uint8_t)(in.u8() % 16);
        list.insert(list.end(), e, e + 7);
    }
    if (h.table.dealTrackerRsp(list.data(), (int)list.size())) h.table.connectNewPeer(h.now);
}

// A chunk-window record around the current window, at least 10 s later.
void windowRecord(FuzzHost& h, FuzzInput& in) {
    int64_t base = h.window->startChunk();
    WindowRecord r = {};
    r.realStartIdx = base + (int64_t)(int16_t)in.u16() * 64;
    r.endIdx = base + (int64_t)(int16_t)in.u16() * 64;
    r.startIdx = base + (int64_t)(int16_t)in.u16() * 64;
    r.keyIdx = r.startIdx + in.u16();
    if (r.realStartIdx < 0) r.realStartIdx = 0;
    uint8_t readers = in.u8();
    if (h.timeShift) return;
    h.now += 10000;
    int64_t readerMin = (readers & 1) ? -1 : h.window->finishedChunk() + (readers >> 1);
    ChunkWindow::RecordResult res = h.window->dealRecord(r, h.now, readerMin);
    if (res == ChunkWindow::RECORD_RESET) h.table.cancelAllReq();
    if (res == ChunkWindow::RECORD_PLACED || res == ChunkWindow::RECORD_MOVED || res == ChunkWindow::RECORD_RESET)
        h.table.requestTick();
}

void setOwnState(FuzzHost& h, FuzzInput& in) {
    static const uint8_t kTypes[] = {PEER_FULL_CONE, PEER_RESTRICTED_CONE, PEER_PORT_RESTRICTED_CONE,
                                     PEER_SYMMETRIC, PEER_UPNP};
    uint8_t v = in.u8();
    h.ownType = kTypes[v % 5];
    h.upnpPort = (v & 0x10) ? 3000 : 0;
    h.timeShift = (v & 0x20) != 0;
    h.shiftPts = (v & 0x40) ? 5 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogLevel(LOG_LEVEL_ERROR + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The window is 27 MB: one for the whole run, emptied for each input.
    static ChunkWindow* window = new ChunkWindow();
    FuzzHost* h = new FuzzHost(window);
    FuzzInput in = {data, size};
    // The first byte: the key chunk's offset, and (top bit) the swarm
    // rules or the classic ones.
    uint8_t head = in.u8();
    h->window->setRules((head & 0x80) ? ScheduleRules::fromSettings() : ScheduleRules::classic());
    h->window->setShareSeed(head);
    WindowRecord first = {0, 32000, 6400, 6400 + (head & 0x7f), 0, 0};
    h->window->dealRecord(first, h->now, -1);
    for (int ops = 0; in.n > 0 && ops < 200; ++ops) {
        switch (in.u8() % 9) {
            case 0:
            case 8:
                sendDatagram(*h, in);
                break;
            case 1:
                tick(*h, 10 + in.u8() * 50);
                break;
            case 2:
                trackerList(*h, in);
                break;
            case 3:
                windowRecord(*h, in);
                break;
            case 4:
                h->table.connectNewPeer(h->now);
                break;
            case 5:
                h->table.requestTick();
                break;
            case 6:  // pause: every session leaves
                while (Peer* p = h->table.firstConnected()) p->leave();
                break;
            case 7:
                setOwnState(*h, in);
                break;
        }
        h->checkInvariants();
    }
    h->stopAll();
    delete h;
    return 0;
}
