// The operator simulator's test source: a source server of the live
// streams (peer type 0 by default). It answers an engine's CONNECT (80-byte
// identity block and time token checked) with its block map, serves every
// entry of a block request as chunk datagrams (bytes 0 to 1311 of each
// chunk AES-128-ECB with the stream key that covers it, the last 4 in the
// clear), holds requests for blocks just past the live edge until they
// exist, answers blocks it no longer (or never will) hold with "no such
// block", answers keepalives with its map, and forgets a session on LEAVE.
// It can drop a share of its datagrams, chosen by a fixed seed, to simulate
// loss, and it can have a finite upload rate (a token bucket over all its
// datagrams; what does not fit is dropped, as on a saturated uplink, or
// with `source-whole-blocks` a block that does not fit whole is refused
// with "no such block"). The tracker lists it in every peer list of its
// streams.
//
// Threads: the loop's thread for everything, except stats(), setLoss()'s
// effect and port(), which any thread may use (tests watch from outside).
// A CONNECT, keepalive or "no such block" is counted before its answer is
// sent, so a test that has seen the engine react finds the count too.
#ifndef TAVIK_SIM_TESTSOURCE_H
#define TAVIK_SIM_TESTSOURCE_H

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
class SimReader;
class SimStream;
class SimWriter;
struct SimHeader;

// What the source did, for tests and the console.
struct SourceStats {
    int connects = 0;           // CONNECTs answered
    int refused = 0;            // CONNECTs with a bad identity block or token
    int64_t chunksSent = 0;     // chunk datagrams handed to the socket
    int64_t dropped = 0;        // datagrams dropped on purpose (loss)
    int64_t rateDropped = 0;    // datagrams dropped past the upload rate
    int64_t bytesSent = 0;      // datagram bytes handed to the socket
    int noBlocks = 0;           // "no such block" answers
    int shed = 0;               // of them, blocks refused whole at the upload rate
    int held = 0;               // requests held for blocks not yet produced
    int keepalives = 0;
    int leaves = 0;
    int sessions = 0;           // current sessions
    std::map<uint16_t, int64_t> chunksByPort;  // chunks sent per engine port
};

class TestSource : public SimModule, private SimSpeaker {
public:
    static void addOptions(SimOptions& options);
    // `index` numbers the sources of one simulator: source i takes
    // `source-port` + i (when not 0) and its own loss seed.
    TestSource(const SimOptions& options, const SimSecrets& secrets, std::vector<const SimStream*> streams,
               int index = 0);
    ~TestSource() override;

    const char* name() const override { return "source"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // The peer type the tracker should list this source with.
    uint8_t peerType() const { return type_; }
    // Any thread.
    uint16_t port() const { return boundPort_.load(); }
    uint32_t ip() const { return ip_; }
    SourceStats stats() const;
    // Share of datagrams to drop, 0 to 1.
    void setLoss(double share);

private:
    struct Session {
        uint64_t sessionId;
        uint16_t streamId;
        int64_t lastSeenMs;
    };
    struct Held {
        uint32_t ip;
        uint16_t port;
        uint64_t sessionId;
        uint16_t streamId;
        uint64_t block;
        uint8_t mask;
        int64_t sinceMs;
    };

    void onReadable();
    void onDatagram(const uint8_t* data, size_t len, uint32_t ip, uint16_t port);
    void onConnect(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port);
    void onBlockRequest(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port);
    void onKeepAlive(const SimHeader& h, uint32_t ip, uint16_t port);
    void onLeave(uint32_t ip, uint16_t port);
    // Serves one entry now, holds it, or answers "no such block".
    void serveEntry(const SimStream& st, uint32_t ip, uint16_t port, uint64_t session, uint64_t block,
                    uint8_t mask, int64_t sinceMs);
    void sendBlock(const SimStream& st, uint32_t ip, uint16_t port, uint64_t session, uint64_t block, uint8_t mask);
    void sendNoBlock(uint16_t streamId, uint32_t ip, uint16_t port, uint64_t session, uint64_t block);
    void addMap(SimWriter& w, const SimStream& st);
    void releaseHeld();
    void expireSessions();
    bool send(const SimWriter& w, uint32_t ip, uint16_t port);
    double availableTokens();
    bool takeTokens(size_t bytes);
    const SimStream* stream(uint16_t id) const;
    Session* session(uint32_t ip, uint16_t port);
    static uint64_t key(uint32_t ip, uint16_t port) { return ((uint64_t)ip << 16) | port; }

    std::string host_;
    uint32_t ip_;
    int wantPort_;
    uint8_t type_;
    int holdMs_;
    SimSecrets secrets_;
    std::vector<const SimStream*> streams_;

    SimLoop* loop_;
    int fd_;
    int heldTimer_;
    int expiryTimer_;
    std::map<uint64_t, Session> sessions_;  // by address
    std::vector<Held> held_;
    std::mt19937 lossRng_;
    std::atomic<double> loss_;
    std::atomic<uint16_t> boundPort_;
    // Upload rate: bytes per ms (0: unlimited), bucket depth and fill.
    double rateBytesPerMs_;
    bool wholeBlocks_;  // refuse what the rate cannot send whole
    double bucketBytes_;
    double tokens_;
    int64_t tokensMs_;

    mutable std::mutex lock_;  // guards stats_
    SourceStats stats_;
};

#endif
