// A PeerHost for session tests: a clock the test moves, a real chunk
// window, and every datagram recorded instead of sent. Put-backs go to an
// optional PeerTable (as the worker does) and are recorded.
#ifndef TAVIK_TEST_FAKEPEERHOST_H
#define TAVIK_TEST_FAKEPEERHOST_H

#include <string.h>

#include <memory>
#include <vector>

#include "byteorder.h"
#include "chunkwindow.h"
#include "p2ppacket.h"
#include "peer.h"
#include "peerhost.h"
#include "peertable.h"
#include "uploader.h"

// One recorded datagram, held as raw bytes and read at fixed offsets: type at 0, flags at 1,
// session at 7, payload from 15. The accessors do no length check, so the record must hold at
// least the 15 header bytes; a 40-byte datagram has a 25-byte payload.
struct SentDatagram {
    std::vector<uint8_t> bytes;
    uint32_t ip;
    uint16_t port;
    // True for send2Tracker, which records ip and port as 0 because that call is given no address.
    bool toTracker;

    uint8_t type() const { return bytes[0]; }
    uint16_t flags() const { return getLe16(&bytes[1]); }
    uint64_t session() const { return getLe64(&bytes[7]); }
    const uint8_t* payload() const { return &bytes[15]; }
    size_t payloadSize() const { return bytes.size() - 15; }
};

class FakePeerHost : public PeerHost {
public:
    FakePeerHost() : window(new ChunkWindow()) {}

    int64_t peerClock() override { return now; }
    uint8_t getPeerType() const override { return ownType; }
    uint16_t getStreamId() const override { return streamId; }
    uint64_t getSessionId() const override { return trackerSession; }
    uint16_t getExtUpnpPort() const override { return upnpPort; }
    bool isTimeShift() override { return timeShift; }
    int getShiftPts() override { return shiftPts; }
    ChunkWindow& chunkWindow() override { return *window; }

    void sendDatagram(P2PPacket* packet, uint32_t ip, uint16_t port) override { record(packet, ip, port, false); }
    void send2Tracker(P2PPacket* packet) override { record(packet, 0, 0, true); }
    bool addIdentityBlock(P2PPacket* packet, P2PHeader*) override {
        // The block is 80 filler bytes of 0x11. Unlike addTimeToken, this leaves the header alone,
        // and a null buffer is reported as false.
        char* b = packet->addBufWithLength(80);
        if (b != nullptr) memset(b, 0x11, 80);
        return b != nullptr;
    }
    bool addTimeToken(P2PPacket* packet, P2PHeader* header) override {
        char* t = packet->addBuf(16);
        if (t == nullptr) return false;
        memset(t, 0x22, 16);
        // Set only once the 16 token bytes are in the packet, so a failed addBuf leaves the flags
        // as they were.
        header->flags |= 0x40;
        return true;
    }
    void addKeyReq(P2PPacket*, P2PHeader*) override { keyReqs++; }
    bool setCrypto(const uint8_t* list, int len) override {
        // Copies the list, so a test can inspect it after the caller's buffer has changed. Every
        // list is accepted.
        cryptoLists.push_back(std::vector<uint8_t>(list, list + len));
        return true;
    }
    // Keeps just the 8-byte value at offset 12, so the record must be at least 20 bytes long.
    void dealTimeShiftInfo(const uint8_t* record) override { timeShiftRecords.push_back(getLe64(record + 12)); }
    void dealChunkData(Peer*, int64_t chunk, const uint8_t* data) override {
        bool advanced;
        // The window's advanced result is dropped here; chunksIn counts each call, whatever the
        // window did with the chunk.
        window->dealChunkData(chunk, data, &advanced);
        chunksIn++;
    }
    void dealBlockFinish(Peer*, int64_t block) override {
        window->dealBlockFinish(block);
        finished.push_back(block);
    }
    void sendChunkData(Peer* peer) override {
        uploadCalls++;
        // Uploads run through the real uploader on the same window that dealChunkData fills, so a
        // test must feed chunks in before it can expect them to go out.
        uploader.sendChunkData(peer, *window);
    }
    void putBackPeer(Peer* peer, bool drop) override {
        // Recorded before the table is called and also when there is no table, so putBacks lists
        // the drop flags in call order.
        putBacks.push_back(drop);
        if (table != nullptr) table->putBackPeer(peer, drop, now);
    }
    void changePeerPort(Peer* peer, int port) override {
        portChanges.push_back(port);
        if (table != nullptr) table->changePeerPort(peer, port);
    }

    // Datagrams of a type sent since the last clearSent.
    std::vector<SentDatagram> sentOfType(int type) const {
        std::vector<SentDatagram> out;
        for (const SentDatagram& d : sent)
            if (d.type() == type) out.push_back(d);
        return out;
    }
    void clearSent() { sent.clear(); }

    // Session time in this fake: it moves only when a test assigns it, and put-backs pass the same
    // value to the table.
    int64_t now = 100000;
    uint8_t ownType = 10;
    uint16_t streamId = 101;
    uint64_t trackerSession = 0x5151515151515151ull;
    uint16_t upnpPort = 0;
    bool timeShift = false;
    int shiftPts = 0;
    std::unique_ptr<ChunkWindow> window;
    Uploader uploader;
    // Not owned: the test that sets it must keep the table alive while sessions use this host.
    // When null, put-backs and port changes are only recorded.
    PeerTable* table = nullptr;

    std::vector<SentDatagram> sent;
    std::vector<std::vector<uint8_t> > cryptoLists;
    std::vector<uint64_t> timeShiftRecords;
    std::vector<int64_t> finished;
    std::vector<bool> putBacks;
    std::vector<int> portChanges;
    int chunksIn = 0;
    int uploadCalls = 0;
    int keyReqs = 0;

private:
    void record(P2PPacket* packet, uint32_t ip, uint16_t port, bool toTracker) {
        SentDatagram d;
        // Takes a copy, since the caller may reset or reuse the packet after sending.
        d.bytes.assign(packet->data(), packet->data() + packet->size());
        d.ip = ip;
        d.port = port;
        d.toTracker = toTracker;
        sent.push_back(d);
    }
};

// Builds a datagram as another engine or a source would send it.
class DatagramBuilder {
public:
    DatagramBuilder(uint8_t type, uint16_t flags, uint16_t streamId, uint64_t session) {
        // Starts with a zeroed 15-byte header. Bytes 3 and 4 stay zero until bytes() writes the
        // payload length there.
        bytes_.resize(15);
        bytes_[0] = type;
        putLe16(&bytes_[1], flags);
        putLe16(&bytes_[5], streamId);
        putLe64(&bytes_[7], session);
    }
    DatagramBuilder& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    DatagramBuilder& u16(uint16_t v) {
        uint8_t b[2];
        putLe16(b, v);
        bytes_.insert(bytes_.end(), b, b + 2);
        return *this;
    }
    DatagramBuilder& u32(uint32_t v) {
        uint8_t b[4];
        putLe32(b, v);
        bytes_.insert(bytes_.end(), b, b + 4);
        return *this;
    }
    DatagramBuilder& u64(uint64_t v) {
        uint8_t b[8];
        putLe64(b, v);
        bytes_.insert(bytes_.end(), b, b + 8);
        return *this;
    }
    DatagramBuilder& fill(size_t n, uint8_t v) {
        bytes_.insert(bytes_.end(), n, v);
        return *this;
    }
    DatagramBuilder& raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    // A block map item: first block, bit count, bitmap bytes.
    DatagramBuilder& map(uint64_t first, uint16_t bits, size_t bytes, uint8_t v) {
        // The bit count and the bitmap size are independent, so a test can also build a map where
        // they disagree. With bytes = 2 the item takes 8 + 2 + 2 = 12 bytes.
        return u64(first).u16(bits).fill(bytes, v);
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = bytes_;
        // The length counts only what follows the header: 27 bytes in total give 12. It is written
        // into the copy, so the builder can be extended and bytes() called again.
        putLe16(&b[3], (uint16_t)(b.size() - 15));
        return b;
    }
    // Loads the datagram into `p` as the worker's receive does; false when
    // the codec refuses it.
    bool load(P2PPacket* p) const { return loadBytes(bytes(), p); }
    static bool loadBytes(const std::vector<uint8_t>& b, P2PPacket* p) {
        p->reset();
        // Checked before the copy, because memcpy itself would not stop at the end of the packet's
        // buffer.
        if (b.size() > 1500) return false;
        memcpy(p->data(), b.data(), b.size());
        // The length has to be set before isValid looks at the packet; if setDataLen refuses it,
        // isValid is not called.
        return p->setDataLen((int)b.size()) && p->isValid();
    }

private:
    std::vector<uint8_t> bytes_;
};

#endif
