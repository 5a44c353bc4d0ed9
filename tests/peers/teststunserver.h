// The operator simulator's NAT-test server. Bound to the UDP port pair A,
// A + 1, it answers the engine's probes (live datagrams of type 13 with an
// 11-byte body: sub-type, transaction id, mapped IPv4, mapped port) with
// the mapping it saw:
//   probe 0 on port A   -> reply 1 from port A,
//                          reply 5 from another port of the same address,
//                          reply 6 from a second address;
//   probe 2 on port A+1 -> reply 3 from port A + 1.
// Replies carry the probe's session and transaction ids back; the mapped
// port is in network byte order. Knobs withhold replies, fake the mapped
// address and ports, or send replies 1 and 3 from the wrong port, so that
// every verdict of the client's test can be reached on loopback.
//
// Threads: the loop's thread for everything, except probes(), port() and
// the setters, which any thread may call (tests steer it from outside).
#ifndef TAVIK_SIM_TESTSTUNSERVER_H
#define TAVIK_SIM_TESTSTUNSERVER_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "simloop.h"
#include "simmodule.h"

class SimOptions;

// One probe as the server received it.
struct StunProbe {
    int64_t ms;           // monotonic
    int port;             // 0: port A, 1: port A + 1
    uint8_t subType;
    uint32_t transaction;
    uint64_t sessionId;
    uint32_t ip;          // sender, network order
    uint16_t fromPort;
};

class TestStunServer : public SimModule, private SimSpeaker {
public:
    static void addOptions(SimOptions& options);
    explicit TestStunServer(const SimOptions& options);
    ~TestStunServer() override;

    const char* name() const override { return "stun"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // Any thread. Replies of these sub-types (1, 3, 5, 6) are not sent.
    void setWithheld(const std::set<int>& subTypes);
    // A mapped address to report instead of the sender's (0: the real one),
    // network order; ports: 0 = the real one.
    void setFakeMapping(uint32_t ip, uint16_t port1, uint16_t port3);
    // Replies 1 and 3 leave from each other's port.
    void setSwapped(bool on);

    uint16_t port() const { return portA_.load(); }
    std::vector<StunProbe> probes() const;
    void clearProbes();
    int repliesSent() const { return replies_.load(); }

private:
    void onReadable(int which);
    void onProbe(int which, const uint8_t* data, size_t len, uint32_t ip, uint16_t port);
    void reply(int fd, uint8_t subType, uint64_t sessionId, uint32_t transaction, uint32_t ip, uint16_t port,
               uint16_t fakePort);
    bool bindPair(uint32_t* ip);

    std::string host_;
    std::string secondHost_;
    int wantPort_;

    SimLoop* loop_;
    int fdA_, fdA1_, fdOther_, fdSecond_;
    std::atomic<uint16_t> portA_;
    std::atomic<int> replies_;

    mutable std::mutex lock_;  // guards everything below
    std::set<int> withheld_;
    uint32_t fakeIp_;
    uint16_t fakePort1_, fakePort3_;
    bool swapped_;
    std::vector<StunProbe> probes_;
};

#endif
