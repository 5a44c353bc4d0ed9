// TrackerClient: joins one live stream through the tracker. It resolves the
// tracker's host, sends CONNECT (every 200 ms until answered) with the
// encrypted identity block, agrees the session key from the reply's key
// exchange, hands the chunk-window record, PAT and PMT and peer list to the
// worker, keeps the stream-key table, and then REPORTs every 5 s with a
// time token, speed samples and the mapped UPnP port, asking for a peer
// list every fifth time. More than 20 timer expiries without an answer
// start the session over; KILL ends the stream.
//
// A reply is checked whole before anything of it is applied: a refused
// CONNECT RSP leaves the window, PAT and PMT, keys and session untouched.
//
// The reply's items are located by a TrackerReply and the speed batches
// kept by a SpeedSamples, held by value.
//
// Held by value in the StreamerWorker; engine thread only. The user id and
// key are never logged.
#ifndef TAVIK_TRACKERCLIENT_H
#define TAVIK_TRACKERCLIENT_H

#include <stdint.h>

#include "addresslookup.h"
#include "clientservice.h"
#include "enginekeys.h"
#include "serverclock.h"
#include "speedsamples.h"
#include "streamkeytable.h"

class P2PPacket;
struct P2PHeader;

class TrackerClient : public ClientService, public AddressLookupCallback {
public:
    enum {
        TIMER_REPORT = 10,   // CONNECT every 200 ms; REPORT every 5000 ms (1000 ms while unanswered)
        TIMER_LOOKUP = 11,   // the DNS lookup's time-out
        TIMER_RESTART = 12,  // start again after a failed lookup
    };
    static const int kHostSize = 32;

    TrackerClient(ClientHost* worker, PSocket* socket);
    ~TrackerClient() override;

    // A host of 32 characters or more, or a port outside 0..65535, is
    // ignored (the previous address stays).
    void setTrackerServerIp(const char* host, int port);
    // The key always; the user id unless null. Cut to 16 and 63 characters.
    void setUidKey(const char* uid, const char* key);
    void setTimeShift(bool on) { m_timeShift = on; }

    void start();
    void stop();
    void sendConnect();

    bool onInit() override;
    void onUninit() override;
    void onTimer(int id) override;
    // CONNECT RSP, REPORT RSP and KILL, routed here by the worker.
    void onPacket(P2PPacket* packet, uint32_t ip, uint16_t port) override;
    void onAddressLookedUp(bool ok, uint32_t ip) override;

    // Speeds in bytes per second, once a second; at most 10 samples wait
    // for the next answered REPORT.
    void addSpeedSample(unsigned outSpeed, unsigned inSpeed);
    // A key list relayed by a time-shift source (refused when its length
    // and entry count disagree or its key id is not the one held).
    bool setCrypto(const uint8_t* keyList, int len);

    uint64_t getSessionId() const { return m_trackerSession; }
    uint32_t getTrackerIp() const { return m_trackerIp; }
    uint16_t getTrackerPort() const { return m_trackerPort; }
    bool isConnected() const { return m_connected; }
    // Sends a REPORT (asking for the peer list) now, ahead of the regular
    // one; false while not connected or while a REPORT waits for its
    // answer.
    bool reportNow();
    uint64_t getClientSessionId() const { return m_clientSession; }
    const StreamCredentials& credentials() const { return m_cred; }
    const StreamKeyTable& keyTable() const { return m_keys; }
    const ServerClock& serverClock() const { return m_clock; }
    int unansweredReports() const { return m_unanswered; }
    int reportsSent() const { return m_reportsSent; }
    int connectsSent() const { return m_connectsSent; }

private:
    void dealConnectRsp(P2PPacket* packet);
    void dealKill(P2PPacket* packet, uint32_t ip, uint16_t port);
    void dealReportRsp(P2PPacket* packet);
    void sendReport();
    void resolveTracker();
    void cancelResolve();
    void retryLater();

    bool m_timeShift;
    uint32_t m_trackerIp;  // network order
    uint16_t m_trackerPort;
    uint64_t m_clientSession;
    uint64_t m_trackerSession;
    char m_trackerHost[kHostSize];
    AddressLookup m_lookup;
    bool m_connected;
    bool m_reportOutstanding;
    bool m_peersWanted;
    int m_peerCountdown;
    int m_unanswered;
    StreamCredentials m_cred;
    uint8_t m_sessionKey[kAesKeySize];
    ServerClock m_clock;
    ClientNonces m_nonces;
    SpeedSamples m_samples;
    StreamKeyTable m_keys;
    int m_reportsSent;
    int m_connectsSent;
};

#endif
