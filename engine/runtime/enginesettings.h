// The engine's settings: every value that is fixed in the build but may
// differ between deployments or test runs. Defaults are compiled in; the
// file named by the environment variable TAVIK_ENGINE_CONFIG ("name = value"
// lines, names as in the table in enginesettings.cpp) overrides them.
//
// Settings are read on the thread that starts the engine, before the engine
// thread runs, and are not changed while it runs. Secret values are never
// logged or printed.
#ifndef TAVIK_ENGINESETTINGS_H
#define TAVIK_ENGINESETTINGS_H

#include <string>
#include <vector>

struct EngineSettings {
    // OS layer: the resolver configuration that lists the name servers.
    std::string resolvConf = "/etc/resolv.conf";

    // Embedded HTTP server: the local player is the only client, so the
    // server listens on loopback unless told otherwise.
    std::string httpBindAddress = "127.0.0.1";
    int httpPort = 8000;
    // A connection whose request header is not complete this long after
    // it was accepted is closed (milliseconds).
    int httpHeaderTimeoutMs = 10000;
    // The listening socket's queue of connections not yet accepted.
    int httpBacklog = 128;

    // Room for control requests when the loop's socket table is full: the
    // kept requests (TS readers, segments, playlists, files) of the one
    // stream the engine serves that are safe from being closed to make
    // room; an older one beyond them, or any "puller" connection, is
    // closed before a new connection is refused.
    int httpReadersPerStream = 8;
    // UPnP client: the router's mapping list is walked at most this many
    // entries per pass, and every description fetch and SOAP exchange
    // ends within this many milliseconds, answered or not.
    int upnpWalkMaxEntries = 256;
    int upnpExchangeTimeoutMs = 8000;

    // Supervisor heartbeat: the supervising process's TCP port on
    // 127.0.0.1; 0 (the application's case) means none.
    int supervisorPort = 0;

    // Logger: a directory for daily log files; empty means console only.
    std::string logDir;

    // Stream credentials: built-in secrets that must equal the tracker's,
    // the sources' and the VOD router's. The defaults are test values.
    // The engine key is 16 characters (an AES-128 key); the three
    // session-key derivation constants are 8 characters each. Shorter
    // values are zero-filled, longer ones cut.
    std::string engineKey = "tavik-test-key16";
    std::string keyConstant1 = "tvk-c1-a";
    std::string keyConstant2 = "tvk-c2-b";
    std::string keyConstant3 = "tvk-c3-c";
    // The byte written into identity blocks and expected in every
    // decrypted stream-key list (low 8 bits used).
    int keyMarker = 0x5a;
    // The 32-bit word written into every time token (taken as unsigned).
    int tokenMarker = 0x7a4b3c2d;

    // Placeholder-clip server (reached over the reliable UDP transport),
    // and the constant that scrambles the clip request; it must equal the
    // server's (low 8 bits used).
    std::string clipServerHost = "127.0.0.1";
    int clipServerPort = 21344;
    int clipScramble = 0x5c;

    // Video on demand and the process-control mode.
    // A download whose readers wait this long without a chunk arriving is
    // stopped (milliseconds).
    int vodStallTimeoutMs = 30000;
    // The master process's TCP port on 127.0.0.1 for the process-control
    // mode; 0 means the mode is off (the control API is served instead).
    int procCtrlPort = 0;
    // The stream the process-control mode reports in its connect frame.
    int procCtrlStreamId = 0;

    // The VOD router's RSA public key (PEM, 1024 bits; a test key by
    // default). In a settings file the line breaks are written as "\n".
    std::string routerPublicKey =
        "-----BEGIN PUBLIC KEY-----\n"
        "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDf6zWBfZTxOF+nYCsfXCJu31uX\n"
        "agWwgvGmW36VcD8n2V+bQFbnXr3qe4IdjlNNTAgR5QSLu+BWy8eIFpierTWcYj/a\n"
        "rVKyiPRLOdL29+SBPC7zrMa3bl2lgeVYlJ5OnqoCdoCpRu+5WqolH1U5clYNzrtw\n"
        "Gu7IM/iUPSQaURgIQwIDAQAB\n"
        "-----END PUBLIC KEY-----\n";

    // Live block scheduling. "swarm": the engine spreads what it asks of
    // the sources across the swarm and takes the rest from its peers;
    // "classic": the earlier rules (request tables by fill decile, two
    // requests per peer, 8 s give-up, HAVE every 10 blocks, no early
    // REPORT). The numbers below apply to "swarm" only.
    std::string scheduling = "swarm";
    // Requests in flight to one ordinary peer, each in a datagram of its
    // own (a peer serves the first entry of a request); as many of another
    // peer's requests wait for the upload when a tick's budget is spent.
    // Classic rules: 2, in one datagram; one waiting request, replaced by
    // the next.
    int peerMaxRequests = 4;
    // A request to an ordinary peer (which announced the block) is asked
    // again once nothing of it arrived for this long (ms): it was lost, or
    // a classic engine whose upload of the tick was spent kept only the
    // request that came after it. Classic rules: 200 to 350 after a send
    // that brought nothing, else 400 to 800, by fill decile.
    int peerRetryMs = 100;
    // A request that brought no chunk for this long is given up, so that
    // another session may be asked for the block (ms). Classic rules: 8000 after
    // the request was made.
    int requestGiveUpMs = 1000;
    // Most requests in flight to one source. Classic rules: 24 to 4 by fill
    // decile.
    int sourceMaxRequests = 48;
    // Pacing toward a source, in blocks asked per second (each chunk asked
    // costs an eighth of a block). The engine starts at sourceStartRate
    // with sourceBurstBlocks that may be asked at once (both divided among
    // the engines the tracker lists, which may be asking too), and until
    // the first saturation each chunk that arrives lets one more be asked
    // (slow start). Every
    // sourceIntervalMs (longer while fewer than 16 chunks were asked) it
    // compares what the source delivered with what was asked: when the
    // share left unanswered rises sourceLossMargin percentage points above
    // the lowest share of the last 8 intervals (or past half), the source
    // is saturated and the pace falls to the rate it delivered (never below
    // the stream's needs from it while it answers most requests); when the
    // pace held requests back and the source kept up, the pace doubles
    // until the first saturation and grows by sourceProbeGain percent after
    // it. Random loss leaves the share where it is and does not slow the
    // pace. sourceMaxRate is only a safety ceiling. Classic rules: no
    // pacing, resends into the source's cap.
    int sourceStartRate = 64;
    int sourceMaxRate = 20000;
    int sourceBurstBlocks = 32;
    int sourceIntervalMs = 200;
    int sourceLossMargin = 15;
    int sourceProbeGain = 125;
    // A request to a source for a block it has produced is asked again
    // for its missing chunks once nothing of it arrived for this long (ms).
    // Classic rules: 200 to 350 after a send that brought nothing, else 400
    // to 800, by fill decile.
    int sourceRetryMs = 100;
    // Share of the blocks no peer announces that the engine asks of the
    // sources: about sourceCopies copies per neighbourhood (the engine and
    // its connected peers) while a block is less than sourceFreshBlocks
    // behind the newest, rising to all of them over sourceRampBlocks more
    // (late blocks). Classic rules: every block from the lowest, from the source
    // first.
    int sourceCopies = 1;
    int sourceFreshBlocks = 32;
    int sourceRampBlocks = 64;
    // Blocks asked of a source at most this far past the newest block seen
    // (a source holds requests for blocks not yet produced). Classic rules: up to
    // the window end.
    int sourceLookaheadBlocks = 16;
    // Once the first missing block has held the output up this long (ms)
    // and no peer announces it, it is asked of a source before any other
    // block, whether or not it is this engine's share. Classic rules: the
    // lowest block first, always.
    int sourceUrgentMs = 200;
    // Finished blocks go out in a HAVE at least this often (ms). Given:
    // once 10 blocks have finished.
    int haveIntervalMs = 100;
    // A REPORT goes to the tracker as soon as the NAT test changes the own
    // peer type (1), so that others see the type before the next regular
    // REPORT. Classic rules: 0 (the next regular REPORT, up to 5 s).
    int earlyReport = 1;
};

// The process-wide settings (defaults until loadEngineSettings is called).
EngineSettings& engineSettings();

// Applies the file named by TAVIK_ENGINE_CONFIG when that variable is set.
// Returns false when the variable names a file that cannot be read.
bool loadEngineSettings();
// Applies one file. Returns false when it cannot be read.
bool loadEngineSettingsFile(const std::string& path);
// Sets one setting by its documented name. Returns false for an unknown
// name or a malformed number.
bool setEngineSetting(const std::string& name, const std::string& value);

struct EngineSettingInfo {
    const char* name;
    bool secret;
};
// The documented names, in table order (for docs and tests).
std::vector<EngineSettingInfo> engineSettingNames();

#endif
