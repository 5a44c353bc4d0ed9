// WorkerSetup: what the engine start hands the worker before its loop
// runs: the default tracker, the VOD router, the user id, the clip server,
// the control API's port, process-control mode and the supervisor's port.
// The tracker and the router are also the only servers a play request may
// name.
//
// Held by value by the worker. Set on the starting thread, read on the
// engine thread once the loop runs.
#ifndef TAVIK_WORKERSETUP_H
#define TAVIK_WORKERSETUP_H

class WorkerSetup {
public:
    static const int kDefaultTrackerPort = 21212;

    WorkerSetup();

    // False (and logged) for a host too long to keep.
    bool setTracker(const char* host, int port);
    void setRouter(const char* host, int port);
    void setUid(const char* uid);
    void setClipServer(const char* host, int port);
    // Process-control mode for a port of 1-65535; returns whether it is on.
    bool setProcCtrl(int port);

    // host:port names the default tracker or the VOD router.
    bool isTrustedServer(const char* host, int port) const;

    char trackerHost[20];
    int trackerPort;
    char routerHost[128];
    int routerPort;
    char uid[64];
    char clipHost[32];
    int clipPort;
    int httpPort;
    int procCtrlPort;
    bool procCtrlMode;
    // Where the heartbeat goes (loopback); 0: no supervisor.
    int supervisorPort;
};

#endif
