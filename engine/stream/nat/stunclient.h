// StunClient: finds out what kind of NAT the engine sits behind. It probes
// two neighbouring ports, A and A + 1, of the NAT-test server from a socket
// of its own and sorts what comes back:
//   reply 1 (port A's view of the mapping), reply 3 (port A + 1's view),
//   reply 5 (answer from another port of the server's address got through),
//   reply 6 (answer from another address got through).
// Probes go out at once and again every 500 ms while replies are missing;
// the test is judged when all four came or at 2000 ms:
//   1 or 3 missing      -> network error, type unchanged, again in 5 s;
//   mappings differ     -> 13 symmetric;
//   equal, with 6       -> 10 full cone;
//   equal, with 5       -> 11 restricted cone;
//   equal, neither      -> 12 port-restricted cone;
// and the next test runs 30 s after a decision. A reply counts only with the
// session and transaction ids of the probe it answers; a reply 1 only from
// the server's address and port A, a reply 3 only from port A + 1.
//
// Each matching reply 1 tells whether the mapped address is the host's own
// (`inNat`) and posts event 'g' to the worker; a failed test posts it once
// more. The server's host name is resolved when it is not a dotted address
// (given up after 5 s, then retried in 5 s).
//
// Held by value in the StreamerWorker; engine thread only (setStunServer
// also before the loop starts).
#ifndef TAVIK_STUNCLIENT_H
#define TAVIK_STUNCLIENT_H

#include <stdint.h>

#include "addresslookup.h"
#include "clientservice.h"
#include "psocket.h"

class P2PPacket;

class StunClient : public PSocket, public ClientService, public AddressLookupCallback {
public:
    enum {
        TIMER_RESEND = 100,  // probes again, judged at the fourth expiry
        TIMER_NEXT = 101,    // the next test
        TIMER_LOOKUP = 102,  // the server lookup's time-out
    };
    enum { SUB_PROBE_A = 0, SUB_REPLY_A = 1, SUB_PROBE_A1 = 2, SUB_REPLY_A1 = 3, SUB_OTHER_PORT = 5,
           SUB_OTHER_IP = 6 };
    static const int kResendMs = 500;
    static const int kResends = 3;
    static const int kNextAfterSuccessMs = 30000;
    static const int kNextAfterFailureMs = 5000;
    static const int kLookupMs = 5000;
    static const int kMaxHost = 20;
    static const int kBodySize = 11;
    static const uint8_t kMessageType = 13;

    explicit StunClient(ClientHost* worker);
    ~StunClient() override;

    // A host of more than 20 characters, or a port outside 1..65534, is
    // ignored (the previous server stays).
    void setStunServer(const char* host, int port);

    // Opens the socket and runs the first test; false when the socket
    // cannot be made.
    bool onInit() override;
    // Cancels a lookup and closes the socket.
    void onUninit() override;
    void onTimer(int id) override;
    bool onSockRead() override;
    void onPacket(P2PPacket* packet, uint32_t ip, uint16_t port) override;
    void onAddressLookedUp(bool ok, uint32_t ip) override;

    // 10, 11, 12 or 13 (13 until a test decides).
    uint8_t getPeerType() const { return m_peerType; }
    bool isInNat() const { return m_inNat; }
    // Tests decided so far (diagnostics).
    int decidedTests() const { return m_decided; }

private:
    void runTest();
    void resolveServer();
    void cancelResolve();
    void startTest();
    void sendProbes();
    void sendProbe(uint8_t subType, uint32_t transaction, uint64_t sessionId, int port);
    void scheduleNext(bool success);
    void doJudge();

    bool m_inNat;
    uint32_t m_serverIp;  // network order
    char m_serverHost[kMaxHost + 1];
    bool m_reply1, m_reply3, m_reply5, m_reply6;
    uint32_t m_mappedIp1;  // network order, from reply 1
    uint16_t m_mappedPort1;
    uint32_t m_mappedIp3;  // from reply 3
    uint16_t m_mappedPort3;
    uint32_t m_transaction0;
    uint64_t m_session0;
    uint32_t m_transaction2;
    uint64_t m_session2;
    int m_countdown;
    bool m_running;
    uint8_t m_peerType;
    AddressLookup m_lookup;
    int m_portA;
    int m_portA1;
    int m_decided;
};

#endif
