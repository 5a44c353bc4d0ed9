// The operator simulator's video-on-demand servers: a VOD router and any
// number of VOD peers (distinct loopback ports) serving one file.
//
// Router: checks a CONNECT's 96-byte identity block, agrees the session
// key (MD5 of constant 1, the chosen nonce, constant 2, its server random,
// constant 3), and answers with a fresh router session id, the key
// exchange (server time inside), the file-info record and the peer list;
// a keepalive gets the peer list as peer info; a leave is recorded. Knobs:
// an unknown file (leave while connecting), silence, ignored CONNECTs and
// keepalives, a bad file-info record, a size the router does not know
// (the peers then answer file-info queries), a changed peer list.
//
// Peers: check the 80-byte identity block, the time token (router clock)
// and the session id the router gave; answer CONNECT OK, file-info
// queries, keepalives, and every chunk a request asks for whose mask bit
// is clear. Knobs: loss (seeded), slowness, silence (all or some peers), a
// wrong session id in replies, oversized or short data items; the router
// may announce a larger size than the peers hold.
//
// Threads: the loop's thread, except events(), stats(), port(), the
// setters of knobs (atomics), which any thread may use. A router event, and
// a peer's count of queries and keepalives, is recorded before its answer
// is sent, so a test that has seen the engine react to an answer always
// finds it too.
#ifndef TAVIK_SIM_TESTVOD_H
#define TAVIK_SIM_TESTVOD_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "simcrypto.h"
#include "simloop.h"
#include "simmodule.h"

class SimOptions;

// What the router saw.
struct VodRouterEvent {
    enum Kind { CONNECT, CONNECT_REFUSED, CONNECT_IGNORED, KEEPALIVE, LEAVE, UNKNOWN_FILE };
    Kind kind;
    int64_t ms;
    uint64_t connectSession;  // CONNECT: the header's id
    uint64_t routerSession;   // the id given (CONNECT) or carried
    uint32_t ip;
    uint16_t port;
    uint64_t serverTime;      // CONNECT: the time put in the key exchange
};

struct VodPeerStats {
    int connects = 0;       // CONNECTs answered
    int refused = 0;        // bad identity block, token or session id
    int queries = 0;        // file-info queries answered
    int requests = 0;       // request messages
    int64_t chunksSent = 0;
    int64_t dropped = 0;
    int keepalives = 0;
    int disconnects = 0;
    int silentConnects = 0;      // CONNECTs that reached a silent peer
    int64_t lastTokenClock = 0;  // router clock of the last good CONNECT
    int64_t lastTokenAtMs = 0;   // our wall clock then
};

class TestVod : public SimModule, private SimSpeaker {
public:
    enum BadInfo { INFO_GOOD = 0, INFO_CHUNK_ZERO, INFO_SEGMENT_TOO_BIG, INFO_TOO_MANY_CHUNKS };

    static void addOptions(SimOptions& options);
    // `defaultFile`: the file served unless --vod-file names another.
    TestVod(const SimOptions& options, const SimSecrets& secrets, const std::string& defaultFile);
    ~TestVod() override;

    const char* name() const override { return "vod"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // Any thread.
    uint16_t port() const { return routerPort_.load(); }
    // Serves one more file (before start). False when the id is not 32 hex
    // digits or the file cannot be read.
    bool addFile(const std::string& idHex, const std::string& path);
    std::vector<VodRouterEvent> events() const;
    VodPeerStats stats() const;

    // Knobs (any thread).
    void setRouterSilent(bool on) { routerSilent_ = on; }
    void setIgnoreKeepalives(bool on) { ignoreKeepalives_ = on; }
    void setIgnoreConnects(int n) { ignoreConnects_ = n; }
    void setUnknownFile(bool on) { unknownFile_ = on; }
    void setBadInfo(int mode) { badInfo_ = mode; }
    void setPeersSilent(bool on) { peersSilent_ = on; }
    // Peers whose bit is set (bit i: the i-th peer) answer nothing.
    void setSilentPeers(uint64_t mask) { silentMask_ = mask; }
    // Every data item carries this many bytes less than its chunk (never
    // fewer than 1).
    void setShortItems(int bytes) { short_ = bytes; }
    // The router's file-info record announces this many bytes more than
    // the file holds.
    void setRouterExtraSize(int64_t bytes) { routerExtra_ = bytes; }
    void setLoss(double share) { loss_ = share; }
    // Peers listed from now on: the first n (all when -1); the others are
    // still served.
    void setListedPeers(int n) { listed_ = n; }
    // The router's clock runs this far from the wall clock.
    void setServerTimeOffset(int64_t ms) { timeOffset_ = ms; }

private:
    struct Peer {
        int fd = -1;
        uint16_t port = 0;
        std::map<uint64_t, const std::vector<uint8_t>*> sessions;  // id -> the file asked for
    };

    void onRouter();
    void onRouterDatagram(const uint8_t* d, size_t n, uint32_t ip, uint16_t port);
    void onPeer(Peer& p);
    void onPeerDatagram(Peer& p, const uint8_t* d, size_t n, uint32_t ip, uint16_t port);
    void peerSend(Peer& p, const std::vector<uint8_t>& b, uint32_t ip, uint16_t port, bool mayDrop);
    std::vector<uint8_t> fileInfoRecord(bool known, size_t size) const;
    // The file of a 16-byte id; null when not served.
    const std::vector<uint8_t>* fileFor(const uint8_t* id) const;
    std::vector<uint8_t> peerList() const;
    void record(VodRouterEvent e);

    std::string host_;
    int wantRouterPort_;
    int peerCount_;
    uint32_t segmentSize_;
    uint16_t chunkSize_;
    bool routerKnowsSize_;
    bool peersKnowSize_;
    int delayMs_;
    bool wrongSession_;
    int oversize_;
    std::string fileIdHex_;
    uint8_t fileId_[16];
    std::vector<uint8_t> file_;
    std::map<std::string, std::vector<uint8_t> > others_;  // by the 16 id bytes
    SimSecrets secrets_;

    SimLoop* loop_;
    int routerFd_;
    uint32_t ip_;
    std::vector<Peer> peers_;
    std::map<uint64_t, uint64_t> routerSessions_;  // connect id -> router id
    std::map<uint64_t, bool> validSessions_;       // router ids given
    std::mt19937 rng_;

    std::atomic<uint16_t> routerPort_;
    std::atomic<bool> routerSilent_, ignoreKeepalives_, unknownFile_, peersSilent_;
    std::atomic<int> ignoreConnects_, badInfo_, listed_;
    std::atomic<double> loss_;
    std::atomic<int64_t> timeOffset_;
    std::atomic<uint64_t> silentMask_;
    std::atomic<int> short_;
    std::atomic<int64_t> routerExtra_;
    mutable std::mutex lock_;  // guards events_ and stats_
    std::vector<VodRouterEvent> events_;
    VodPeerStats stats_;
};

#endif
