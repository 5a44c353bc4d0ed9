// The operator simulator's test tracker: the server side of the tracker
// protocol. It checks a CONNECT's identity block, agrees the session key,
// answers with the key exchange, the chunk-window record, PAT and PMT, the
// encrypted live key list (or the time-shift key) and a peer list; answers
// every REPORT (with a peer list whenever one is asked for); relays punch
// requests from its own socket; and on command pauses the stream, falls
// silent or sends KILL. Sessions that stop reporting are forgotten.
//
// Threads: the loop's thread for everything, except events(), sessions()
// and port(), which any thread may call (tests watch from outside). An
// event is recorded before its answer is sent, so a test that has seen the
// engine react to an answer always finds the event too.
#ifndef TAVIK_SIM_TESTTRACKER_H
#define TAVIK_SIM_TESTTRACKER_H

#include <netinet/in.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simcrypto.h"
#include "simloop.h"
#include "simmodule.h"

class SimOptions;
class SimStream;
class SimReader;
struct SimHeader;

// What the tracker saw, for tests and the console.
struct TrackerEvent {
    enum Kind { CONNECT, CONNECT_REFUSED, REPORT, LEAVE, KILL, PUNCH, DROPPED };
    Kind kind;
    int64_t ms;  // monotonic
    uint16_t streamId;
    uint64_t trackerSession;
    uint64_t clientSession;
    uint16_t flags;      // the datagram's header flags
    uint32_t ip;         // sender, network order
    uint16_t port;       // sender
    uint8_t peerType;    // CONNECT and REPORT
    bool tokenOk;        // REPORT: the time token decrypted with the session key
    uint64_t tokenClock; // REPORT: the server clock it carried
    int samples;         // REPORT: speed samples carried (0 without flag 0x0400)
    uint32_t sampleSeq;  // REPORT: batch sequence number
    uint16_t upnpPort;   // REPORT: flag 0x2000
};

class TestTracker : public SimModule, private SimSpeaker {
public:
    static void addOptions(SimOptions& options);
    TestTracker(const SimOptions& options, const SimSecrets& secrets, std::vector<const SimStream*> streams);
    ~TestTracker() override;

    const char* name() const override { return "tracker"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // Loop thread: the commands.
    void setPaused(bool paused);
    void setSilent(bool silent);
    // Sends KILL to every session (of `streamId`, or all when 0) and forgets
    // them.
    void killSessions(uint16_t streamId);
    // A source (or any address) the peer lists of a stream always name.
    void addListedPeer(uint16_t streamId, uint32_t ip, uint16_t port, uint8_t type);

    // Any thread.
    uint16_t port() const;
    std::vector<TrackerEvent> events() const;

private:
    struct Session {
        uint32_t ip;
        uint16_t port;
        uint16_t streamId;
        uint64_t clientSession;
        uint64_t trackerSession;
        uint8_t peerType;
        uint16_t upnpPort = 0;  // the mapped port its REPORTs carry; 0: none
        bool timeShift;
        uint8_t sessionKey[16];
        uint8_t serverRandom[8];
        int64_t lastSeenMs;
    };
    struct Listed {
        uint16_t streamId;
        uint32_t ip;
        uint16_t port;
        uint8_t type;
    };

    void onReadable();
    void onDatagram(const uint8_t* data, size_t len, uint32_t ip, uint16_t port);
    void onConnect(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port);
    void onReport(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port);
    void onLeave(const SimHeader& h, uint32_t ip, uint16_t port);
    void onPunch(const SimHeader& h, SimReader& r, uint32_t ip, uint16_t port);
    void refuseConnect(const SimHeader& h, uint32_t ip, uint16_t port);
    void expireSessions();

    const SimStream* stream(uint16_t id) const;
    Session* findSession(uint64_t trackerSession, uint32_t ip, uint16_t port);
    // Appends the key material (flag 0x0100) and, when `peers`, the peer
    // list (flag 0x0002) for `s`.
    void addKeysAndPeers(class SimWriter& w, const Session& s, bool peers);
    void send(const class SimWriter& w, uint32_t ip, uint16_t port);
    void record(TrackerEvent e);

    std::string host_;
    int wantPort_;
    std::string uid_;
    std::string key_;
    int listedEngineType_;  // -1: as the engine reports itself
    int sessionTimeoutMs_;
    double pauseAfter_, resumeAfter_, silenceAfter_, speakAfter_, killAfter_;
    SimSecrets secrets_;
    std::vector<const SimStream*> streams_;

    SimLoop* loop_;
    int fd_;
    int expiryTimer_;
    std::vector<int> commandTimers_;
    bool paused_;
    bool silent_;
    std::map<uint64_t, Session> sessions_;  // by tracker session id
    std::vector<Listed> listed_;

    mutable std::mutex lock_;  // guards events_ and boundPort_
    std::vector<TrackerEvent> events_;
    uint16_t boundPort_;
};

#endif
