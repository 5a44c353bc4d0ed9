// StreamerWorker: the streaming engine. One per process, created by the
// engine start and deleted by its stop; it is the engine's EventLooper, so
// its thread is the engine thread. It holds the worker's UDP socket, the
// tracker client, the embedded HTTP server, the chunk window with its
// cache, the peer sessions with their address records (PeerTable) and the
// upload budget; it dispatches every datagram that reaches the UDP socket
// by type, starts and stops the live stream, follows the tracker's pause
// flag, places the chunk window from the tracker's records, and runs the
// 50 ms tick that drives the sessions, the upload and the HAVEs. The
// sessions see it through WorkerPeerHost, the control API through
// WorkerControlHost.
//
// Threads: the setters run on the starting thread before startLooper;
// getStatus, postEvent and stopLooper may be called from any thread; all
// the rest runs on the engine thread.
#ifndef TAVIK_STREAMERWORKER_H
#define TAVIK_STREAMERWORKER_H

#include <stdint.h>

#include "authframeclient.h"
#include "chunkwindow.h"
#include "controlhttpaction.h"
#include "datagramport.h"
#include "eventlooper.h"
#include "hashmap.h"
#include "httpfileaction.h"
#include "httpserver.h"
#include "linklist.h"
#include "nattraversal.h"
#include "livemessages.h"
#include "p2ppacket.h"
#include "locker.h"
#include "peer.h"
#include "peertable.h"
#include "psocket.h"
#include "streamfigures.h"
#include "streamstate.h"
#include "trackerclient.h"
#include "uploader.h"
#include "vodworker.h"
#include "workerclienthost.h"
#include "workercontrolhost.h"
#include "workerpeerhost.h"
#include "workerprocctrl.h"
#include "workersetup.h"

class ALiveCheck;
class ProcCtrlChannel;
struct P2PHeader;

// A copy of the worker's state for other threads (the host program's
// progress lines, tests). Filled on the engine thread after each event.
struct WorkerStatus {
    bool initialised = false;
    bool streaming = false;
    bool paused = false;
    uint16_t streamId = 0;
    uint16_t udpPort = 0;
    bool trackerConnected = false;
    uint64_t trackerSessionId = 0;
    uint64_t clientSessionId = 0;
    int connectsSent = 0;
    int reportsSent = 0;
    int unansweredReports = 0;
    int64_t startChunk = 0;
    int64_t endChunk = 0;
    int64_t keyChunk = 0;
    int64_t finishedChunk = 0;
    uint32_t windowUpdates = 0;
    bool patPmtValid = false;
    uint8_t patPmt[kPatPmtSize] = {};
    int streamKeys = 0;
    int64_t firstKeyChunk = 0;  // start of the first key entry
    int64_t keysEnd = 0;        // end of the last key entry
    int candidates = 0;
    int connectedSources = 0;
    int connectedPeers = 0;
    int kills = 0;
    uint64_t datagramsIn = 0;  // read from the UDP socket, dropped ones included
    int64_t chunksFromSources = 0;  // chunks stored, by where they came from
    int64_t chunksFromPeers = 0;
    int64_t chunksToPeers = 0;      // chunks uploaded
    int64_t firstBlockMs = -1;      // stream start to the first complete block
    uint32_t speedIn = 0;           // bytes per second
    uint32_t speedOut = 0;
    int httpPort = 0;               // the control API's port; 0 until it listens
    int readers = 0;                // requests the control API keeps
    int64_t bytesServed = 0;        // TS bytes written to them since the engine start
    int natType = 13;               // the NAT test's decided peer type
    bool inNat = true;              // the last reply showed a mapped address not the host's own
    int natTests = 0;               // NAT tests decided
    int natEvents = 0;              // 'g' events the NAT test posted
    bool vodActive = false;         // a video-on-demand download runs
    int vodRouterState = 0;         // RouterClient::State
    uint64_t vodRouterSession = 0;
    int vodRegistrations = 0;       // router registrations started since the engine start
    int64_t vodFileSize = 0;        // 0 while not known
    int vodSegments = 0;
    int vodPullers = 0;             // active and idle
    uint16_t extUpnpPort = 0;       // the router's port mapped to udpPort; 0 while none
    uint32_t clipLength = 0;        // the placeholder clip held; 0 while none
    int clipAttempts = 0;           // clip fetch attempts since the engine start
};

class StreamerWorker : public EventLooper {
public:
    // The worker's own timers (owner null).
    enum { TIMER_REQUEST = 1, TIMER_CONNECT_PEERS = 2, TIMER_CLIP = 4 };
    // Events routed by onEvent (and ClientHost::EVENT_NAT_DECIDED).
    enum { EVENT_START_STREAM = 'e', EVENT_VOD_1 = 'i', EVENT_VOD_2 = 'j' };
    static const int kTickMs = 50;

    // The worker, created on the first call.
    static StreamerWorker* getInstance();
    // Stops the loop (when it runs), deletes the worker, clears the pointer.
    static void destroyInstance();

    // Before startLooper.
    void setStunServer(const char* host, int port);
    void setTrackerServerIp(const char* host, int port);
    void setRouterHost(const char* host, int port);
    void setUidKey(const char* uid, const char* key);
    void setAuthFrameServer(const char* host, int port);
    void setHttpPort(int port) { m_setup.httpPort = port; }
    // The supervisor's TCP port on 127.0.0.1 for the heartbeat; 0 (the
    // default): none.
    void setSupervisorPort(int port) { m_setup.supervisorPort = port; }
    // Process-control mode towards a master on 127.0.0.1:port (1-65535)
    // instead of the control API, for the stream streamId (1-65534, also
    // the worker id). A port of 0 leaves the mode off.
    void setProcCtrl(int port, int streamId);

    // Engine thread.
    void startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift, int shiftPts);
    void stopStream();
    // The control API's key command: a new key, the user id unchanged.
    void setKey(const char* key);

    uint16_t streamId() const { return m_state.streamId; }
    // The own peer type (13 until the NAT test decides).
    uint8_t getPeerType() const;

    TrackerClient& trackerClient() { return m_trackerClient; }

    // Any thread.
    WorkerStatus getStatus();
    // Engine thread: refreshes the copy getStatus returns (services whose
    // sockets report to themselves call it after a change).
    void publishStatus();

    // EventLooper slots.
    bool onInit() override;
    void onUninit() override;
    void onTimer(int id, ServiceInterface* owner) override;
    void onEvent(LooperEvent* event) override;
    bool onSockRead(PSocket* socket) override;
    bool onSockWrite(PSocket* socket) override;
    void onSockSchedule(PSocket* socket) override;
    void onSockError(PSocket* socket) override;

private:
    friend class WorkerPeerHost;
    friend class WorkerControlHost;
    friend class WorkerClientHost;

    StreamerWorker();
    ~StreamerWorker() override;

    static StreamerWorker* s_instance;

    // The views of the worker that the sessions, the control API and the
    // tracker and NAT clients get; before the members built with them.
    WorkerPeerHost m_peerHost;
    WorkerControlHost m_controlHost;
    WorkerClientHost m_clientHost;
    WorkerProcCtrl m_procCtrl;
    WorkerSetup m_setup;
    StreamState m_state;
    // The UDP socket, its receive and send batches.
    DatagramPort m_port;
    TrackerClient m_trackerClient;
    // Peer and address-record pools, candidate and connected addresses,
    // the active peers in upload order.
    PeerTable m_peers;
    // Video on demand, on the shared chunk cache; declared before the HTTP
    // server so that its requests go before it.
    VODWorker m_vodWorker;
    HttpServer m_httpServer;
    HttpFileAction m_fileAction;
    // "/ctrl" and the default action: the control API and the TS output.
    ControlHttpAction m_controlAction;
    // The live window and its chunk cache (26,951,680 bytes, inside the
    // worker).
    ChunkWindow m_window;
    // Upload budget, speed and delivery figures, HAVE time of the 50 ms tick.
    Uploader m_uploader;
    StreamFigures m_figures;
    // The NAT test, on a socket of its own, and the UPnP mapping of the
    // UDP port.
    NatTraversal m_nat;
    // The placeholder clip fetched while paused.
    AuthFrameClient m_authFrameClient;
    ALiveCheck* m_aliveCheck;
    bool m_initialised;
    // The UDP socket's and the control API's local ports, read once at
    // init (the status is published after every event).
    uint16_t m_udpLocalPort;
    int m_httpLocalPort;
    int m_kills;

    Locker m_statusLock;  // guards m_status
    WorkerStatus m_status;
};

#endif
