// Helpers of the control API tests: a fake engine around the action (a real
// chunk window and key table, the rest recorded), test chunks that are
// TS-shaped and say which chunk and packet they are, their encryption
// through OpenSSL directly, and a raw HTTP/1.0 client that reads a
// response as it streams.
#ifndef TAVIK_TEST_CONTROLAPITESTUTIL_H
#define TAVIK_TEST_CONTROLAPITESTUTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chunkwindow.h"
#include "controlhost.h"
#include "enginekeys.h"
#include "streamkeytable.h"

const int kTestChunk = 1316;
const int kTestPacket = 188;

// ---- chunks and keys ----

// Seven TS packets: sync byte, PID 0x100, the chunk number and the packet
// index in the payload, then a pattern.
inline std::vector<uint8_t> clearChunk(int64_t chunk) {
    std::vector<uint8_t> c(kTestChunk);
    for (int p = 0; p < 7; ++p) {
        uint8_t* t = &c[p * kTestPacket];
        t[0] = 0x47;
        t[1] = 0x01;
        t[2] = 0x00;
        t[3] = (uint8_t)(0x10 | ((chunk * 7 + p) & 15));
        for (int i = 0; i < 8; ++i) t[4 + i] = (uint8_t)(chunk >> (8 * i));
        t[12] = (uint8_t)p;
        for (int i = 13; i < kTestPacket; ++i) t[i] = (uint8_t)(chunk * 13 + p * 5 + i);
    }
    return c;
}

inline void testKey(int id, uint8_t key[16]) {
    for (int i = 0; i < 16; ++i) key[i] = (uint8_t)(id * 37 + i * 11 + 1);
}

// AES-128-ECB over whole blocks, straight through OpenSSL.
inline void ecb(bool encrypt, const uint8_t key[16], const uint8_t* in, uint8_t* out, int len) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (encrypt) EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
    else EVP_DecryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    int n = 0;
    if (encrypt) EVP_EncryptUpdate(c, out, &n, in, len);
    else EVP_DecryptUpdate(c, out, &n, in, len);
    EVP_CIPHER_CTX_free(c);
}

// A chunk as the sources send it: bytes 0 to 1311 encrypted, 4 in the clear.
inline std::vector<uint8_t> encryptedChunk(int64_t chunk, const uint8_t key[16]) {
    std::vector<uint8_t> clear = clearChunk(chunk);
    std::vector<uint8_t> out(clear);
    ecb(true, key, clear.data(), out.data(), 1312);
    return out;
}

struct KeyRange {
    int64_t first;
    uint16_t count;
    int keyId;
};

// A live key list for `ranges` (consecutive), encrypted with sessionKey.
inline std::vector<uint8_t> liveKeyList(const std::vector<KeyRange>& ranges, const uint8_t sessionKey[16]) {
    int n = (int)ranges.size();
    size_t used = 14 + 18 * (size_t)n;
    std::vector<uint8_t> plain((used + 15) / 16 * 16, 0xAB);
    uint64_t first = (uint64_t)ranges[0].first;
    for (int i = 0; i < 8; ++i) plain[i] = (uint8_t)(first >> (8 * i));
    plain[8] = EngineKeys::keyMarker();
    plain[9] = (uint8_t)n;
    for (int i = 0; i < n; ++i) {
        uint8_t* e = &plain[14 + 18 * i];
        e[0] = (uint8_t)ranges[i].count;
        e[1] = (uint8_t)(ranges[i].count >> 8);
        testKey(ranges[i].keyId, e + 2);
    }
    std::vector<uint8_t> out(plain.size());
    ecb(true, sessionKey, plain.data(), out.data(), (int)plain.size());
    return out;
}

// Two TS packets of recognisable PAT and PMT.
inline std::vector<uint8_t> testPatPmt(int variant) {
    std::vector<uint8_t> p(376, (uint8_t)(0xF0 + variant));
    p[0] = 0x47;
    p[1] = 0x40;
    p[2] = 0x00;
    p[3] = 0x10;
    p[188] = 0x47;
    p[189] = 0x50;
    p[190] = 0x00;
    p[191] = 0x10;
    return p;
}

// ---- the fake engine ----

class FakeControlHost : public ControlHost {
public:
    struct Start {
        uint16_t streamId;
        std::string trackerHost;  // empty: the default tracker
        int trackerPort;
        bool timeShift;
        int shiftPts;
    };

    FakeControlHost() : window(new ChunkWindow()) {}

    bool isStreaming() override { return streaming; }
    uint16_t currentStreamId() override { return streamId; }
    bool isTimeShifted() override { return timeShift; }
    bool isStreamPaused() override { return paused; }
    const ChunkWindow& liveWindow() override { return *window; }
    uint32_t windowUpdates() override { return updates; }
    const uint8_t* streamPatPmt() override { return patPmt.empty() ? nullptr : patPmt.data(); }
    const StreamKeyTable& streamKeys() override { return keys; }
    const uint8_t* clipBytes(int* length) override {
        *length = (int)clip.size();
        return clip.empty() ? nullptr : clip.data();
    }
    void ptsFigures(uint32_t* s, uint32_t* c, uint32_t* e) override {
        *s = pts[0];
        *c = pts[1];
        *e = pts[2];
    }
    void streamSpeeds(uint32_t* in, uint32_t* out) override {
        *in = speedIn;
        *out = speedOut;
    }
    void visitPeers(ControlPeerVisitor* v) override {
        for (const ControlPeerInfo& p : peers) v->onPeer(p);
    }
    void startStream(uint16_t id, const char* host, int port, bool ts, int shift) override {
        if (streaming) return;
        starts.push_back({id, host != nullptr ? host : "", port, ts, shift});
        streaming = true;
        streamId = id;
        timeShift = ts;
        window->resetCache();
        updates = 0;
    }
    void stopStream() override {
        if (!streaming) return;
        stops++;
        streaming = false;
        streamId = 0;
        patPmt.clear();
    }
    void setKey(const char* key) override { keysSet.push_back(key); }
    bool isTrustedServer(const char* h, int port) override {
        for (const auto& t : trustedServers)
            if (t.first == h && t.second == port) return true;
        return false;
    }

    // Test side: what the worker would do.
    ChunkWindow::RecordResult record(int64_t realStart, int64_t end, int64_t start, int64_t key, int64_t now,
                                     int64_t readerMin) {
        WindowRecord r;
        r.realStartIdx = realStart;
        r.endIdx = end;
        r.startIdx = start;
        r.keyIdx = key;
        r.startPts = 0;
        r.endPts = 0;
        ChunkWindow::RecordResult res = window->dealRecord(r, now, readerMin);
        if (res == ChunkWindow::RECORD_PLACED || res == ChunkWindow::RECORD_MOVED || res == ChunkWindow::RECORD_RESET)
            updates++;
        return res;
    }
    // Keys for consecutive ranges; they replace the table and the ranges
    // that test chunks are encrypted with.
    bool setKeys(const std::vector<KeyRange>& ranges) {
        uint8_t session[16];
        testKey(999, session);
        std::vector<uint8_t> list = liveKeyList(ranges, session);
        if (!keys.setLiveList(list.data(), (int)list.size(), session)) return false;
        keyIds.clear();
        for (const KeyRange& r : ranges) keyIds[r.first] = r;
        return true;
    }
    // Stores chunks [from, to) encrypted with the key of their range.
    // False when a chunk has no key range or falls outside the window.
    bool addChunks(int64_t from, int64_t to) {
        for (int64_t c = from; c < to; ++c) {
            int id = keyIdFor(c);
            if (id < 0) return false;
            uint8_t key[16];
            testKey(id, key);
            bool advanced = false;
            if (!window->dealChunkData(c, encryptedChunk(c, key).data(), &advanced)) return false;
        }
        return true;
    }
    int keyIdFor(int64_t c) const {
        for (const auto& kv : keyIds)
            if (c >= kv.second.first && c < kv.second.first + kv.second.count) return kv.second.keyId;
        return -1;
    }

    bool streaming = false;
    uint16_t streamId = 0xFFFF;
    bool timeShift = false;
    bool paused = false;
    uint32_t updates = 0;
    std::vector<uint8_t> patPmt;
    StreamKeyTable keys;
    std::map<int64_t, KeyRange> keyIds;
    std::vector<uint8_t> clip;
    uint32_t pts[3] = {0, 0, 0};
    uint32_t speedIn = 0;
    uint32_t speedOut = 0;
    std::vector<ControlPeerInfo> peers;
    std::vector<Start> starts;
    int stops = 0;
    std::vector<std::string> keysSet;
    // The engine's tracker and VOD router (host, port).
    std::vector<std::pair<std::string, int> > trustedServers = {
        {"127.0.0.1", 9999}, {"127.0.0.2", 4321}, {"127.0.0.3", 21212}};
    std::unique_ptr<ChunkWindow> window;
};

// ---- a raw HTTP/1.0 client ----

class RawClient {
public:
    // rcvBuf > 0 makes the receive buffer small, so that the server's
    // writes block early.
    RawClient(int port, const std::string& target, int rcvBuf = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvBuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd_, (struct sockaddr*)&a, sizeof(a)) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) closeNow();
    }
    ~RawClient() { closeNow(); }
    void closeNow() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Reads until the body holds n bytes, the peer closes, or the time
    // runs out. True when n bytes are there.
    bool readBody(size_t n, int timeoutMs = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!(headerDone() && bodySize() >= n) && !closed_) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !readSome(left)) break;
        }
        return headerDone() && bodySize() >= n;
    }
    // Reads until the peer closes; true when it did.
    bool readToClose(int timeoutMs = 20000) {
        readBody((size_t)-1, timeoutMs);
        return closed_;
    }
    // Reads whatever arrives within ms; true when nothing did and the
    // connection is still open (a drain loop must also stop on closed()).
    bool quietFor(int ms) {
        size_t before = raw_.size();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!closed_) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !readSome(left)) break;
        }
        return raw_.size() == before && !closed_;
    }

    bool headerDone() const { return raw_.find("\r\n\r\n") != std::string::npos; }
    // The body's length so far, without copying it (readers of megabytes
    // poll it after every read).
    size_t bodySize() const {
        size_t at = raw_.find("\r\n\r\n");
        return at == std::string::npos ? 0 : raw_.size() - (at + 4);
    }
    std::string header() const {
        size_t at = raw_.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : raw_.substr(0, at + 4);
    }
    std::string body() const {
        size_t at = raw_.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : raw_.substr(at + 4);
    }
    const std::string& raw() const { return raw_; }
    bool closed() const { return closed_; }

private:
    // One poll and read; false on time-out.
    bool readSome(int timeoutMs) {
        if (fd_ < 0) {
            closed_ = true;
            return false;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            closed_ = true;
            return true;
        }
        raw_.append(buf, (size_t)n);
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string raw_;
};

// The clear bytes of chunks [from, to).
inline std::string clearChunks(int64_t from, int64_t to) {
    std::string s;
    for (int64_t c = from; c < to; ++c) {
        std::vector<uint8_t> v = clearChunk(c);
        s.append(reinterpret_cast<const char*>(v.data()), v.size());
    }
    return s;
}

inline std::string bytesOf(const std::vector<uint8_t>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

#endif
