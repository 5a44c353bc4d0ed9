// engine-host: runs the streaming engine as a program, through the same
// entry the application uses, until SIGINT or SIGTERM.
//
//   engine-host --stun HOST:PORT --tracker HOST:PORT [--router HOST:PORT] [--uid U] [--key K]
//               [--http-port N] [--clip HOST:PORT] [--stream ID] [--supervisor-port N]
//               [--proc-ctrl-port N] [--quiet]
//
// --http-port overrides the engine setting (8000 by default) so that
// several engines can run on one machine; --clip sets the placeholder-clip
// server (engine settings, 127.0.0.1:21344 by default); --stream joins a
// stream at once (otherwise the control API starts one); --supervisor-port
// keeps a heartbeat with a supervisor on that TCP port of 127.0.0.1 (the
// program ends when the engine's loop ends because the supervisor went);
// --proc-ctrl-port runs the engine in process-control mode under a master
// on that TCP port of 127.0.0.1 (no control API; the stream of --stream is
// the worker id and starts once the master answers; the program ends when
// the master goes or orders the quit).
// Once the control API listens it
// prints "engine-host: control http://127.0.0.1:PORT" (also with --quiet);
// then, without --quiet, one line whenever the engine's state changes.
// Its lines never wait for the reader of standard output (a line output
// cannot take is tried again later), so SIGINT and SIGTERM end it promptly
// even when nobody reads.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "configfile.h"
#include "enginesettings.h"
#include "main.h"
#include "streamerworker.h"

namespace {

// Test credentials, as the operator simulator accepts them by default.
const char kTestUid[] = "tavik-test-user";
const char kTestKey[] = "tavik-test-key";

void usage(FILE* out) {
    fprintf(
        out,
        "usage: engine-host --stun HOST:PORT --tracker HOST:PORT [--router HOST:PORT] [--uid U] [--key K]\n"
        "                   [--http-port N] [--clip HOST:PORT] [--stream ID] [--supervisor-port N]\n"
        "                   [--proc-ctrl-port N] [--quiet]\n");
}

// Standard output as this program writes it: never waiting, so that a
// reader that stopped reading cannot keep it from its signals. A pipe or
// terminal is opened a second time without blocking (its own flags, the
// other users of the descriptor keep theirs). Anything else is written
// through descriptor 1 itself, only when poll says it takes data: a
// regular file (`>> engine.log`) always does, and its lines go where the
// shell's redirection puts them, after what the file held and in order
// with standard error and the log; a second open would start at byte 0
// and write over them. A socket, or a pipe without /proc, waits for poll.
int gOut = -1;

void openOutput() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        gOut = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (gOut < 0) gOut = STDOUT_FILENO;
}

// Writes the line whole or not at all (a pipe takes a line of 4096 bytes or
// less whole or not at all); false when it was not written.
bool printLine(const std::string& text) {
    std::string line = text + "\n";
    if (gOut == STDOUT_FILENO) {
        struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
    }
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(gOut, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0;  // a terminal may take part of a line
        done += (size_t)n;
    }
    return true;
}

std::string describe(const WorkerStatus& s) {
    char line[512];
    snprintf(line, sizeof(line),
             "engine: %s stream %u, tracker %s (connects %d, reports %d), window %lld-%lld key %lld "
             "(updates %u), pat/pmt %s, keys %d, candidates %d, paused %s, killed %d",
             s.streaming ? "playing" : "idle", s.streamId, s.trackerConnected ? "connected" : "not connected",
             s.connectsSent, s.reportsSent, (long long)s.startChunk, (long long)s.endChunk,
             (long long)s.keyChunk, s.windowUpdates, s.patPmtValid ? "held" : "none", s.streamKeys,
             s.candidates, s.paused ? "yes" : "no", s.kills);
    char chunks[256];
    snprintf(
        chunks, sizeof(chunks),
        "; chunks: finished %lld, from sources %lld, from peers %lld, to peers %lld, sources %d, peers %d, "
        "first block %lld ms",
        (long long)s.finishedChunk, (long long)s.chunksFromSources, (long long)s.chunksFromPeers,
        (long long)s.chunksToPeers, s.connectedSources, s.connectedPeers, (long long)s.firstBlockMs);
    char output[192];
    snprintf(output, sizeof(output),
             "; output: readers %d, served %lld bytes; udp port %u, upnp port %u; speed in %u out %u",
             s.readers, (long long)s.bytesServed, s.udpPort, s.extUpnpPort, s.speedIn, s.speedOut);
    char clip[64];
    snprintf(clip, sizeof(clip), "; clip %u bytes, attempts %d", s.clipLength, s.clipAttempts);
    char nat[96];
    snprintf(nat, sizeof(nat), "; nat: type %d, in nat %s, tests %d, events %d", s.natType,
             s.inNat ? "yes" : "no", s.natTests, s.natEvents);
    return std::string(line) + chunks + output + nat + clip;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stun, tracker, router, uid = kTestUid, key = kTestKey;
    long streamId = -1;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--stun" && hasValue) {
            stun = argv[++i];
        } else if (a == "--tracker" && hasValue) {
            tracker = argv[++i];
        } else if (a == "--router" && hasValue) {
            router = argv[++i];
        } else if (a == "--uid" && hasValue) {
            uid = argv[++i];
        } else if (a == "--key" && hasValue) {
            key = argv[++i];
        } else if (a == "--http-port" && hasValue) {
            if (!setEngineSetting("http_port", argv[++i])) {
                fprintf(stderr, "engine-host: bad --http-port\n");
                return 2;
            }
        } else if (a == "--clip" && hasValue) {
            // The placeholder-clip server, HOST:PORT (engine settings).
            std::string hp = argv[++i];
            size_t colon = hp.rfind(':');
            if (colon == std::string::npos || !setEngineSetting("clip_server_host", hp.substr(0, colon)) ||
                !setEngineSetting("clip_server_port", hp.substr(colon + 1))) {
                fprintf(stderr, "engine-host: bad --clip\n");
                return 2;
            }
        } else if (a == "--supervisor-port" && hasValue) {
            if (!setEngineSetting("supervisor_port", argv[++i])) {
                fprintf(stderr, "engine-host: bad --supervisor-port\n");
                return 2;
            }
        } else if (a == "--proc-ctrl-port" && hasValue) {
            if (!setEngineSetting("proc_ctrl_port", argv[++i])) {
                fprintf(stderr, "engine-host: bad --proc-ctrl-port\n");
                return 2;
            }
        } else if (a == "--stream" && hasValue) {
            char* end = nullptr;
            streamId = strtol(argv[++i], &end, 10);
            if (*end != '\0' || streamId < 1 || streamId > 0xfffe) {
                fprintf(stderr, "engine-host: bad --stream\n");
                return 2;
            }
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!loadEngineSettings()) {
        fprintf(stderr, "engine-host: not started: TAVIK_ENGINE_CONFIG names %s, which is no settings file\n",
                ConfigFile::printable(getenv("TAVIK_ENGINE_CONFIG")).c_str());
        return 1;
    }
    // In process-control mode the stream is the worker's id and starts when
    // the master answers.
    bool procCtrl = engineSettings().procCtrlPort > 0;
    if (procCtrl && streamId > 0) engineSettings().procCtrlStreamId = (int)streamId;

    // The engine's threads inherit this mask; the signals are taken here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fflush(stdout);
    openOutput();
    if (!startLivestreamer(stun.c_str(), tracker.c_str(), router.c_str(), uid.c_str(), key.c_str())) {
        fprintf(stderr, "engine-host: the engine did not start\n");
        return 1;
    }
    StreamerWorker* worker = StreamerWorker::getInstance();
    if (streamId > 0 && !procCtrl)
        worker->postEvent(StreamerWorker::EVENT_START_STREAM, (int)streamId, 0, nullptr);

    std::string last;
    bool portShown = false;
    for (;;) {
        struct timespec wait = {0, 200 * 1000 * 1000};
        int sig = sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM) break;
        if (!worker->isRunning()) {
            printLine("engine-host: the engine's loop ended");
            break;
        }
        // A line that output did not take is tried again on the next turn.
        WorkerStatus status = worker->getStatus();
        if (!portShown && status.httpPort > 0)
            portShown = printLine("engine-host: control http://127.0.0.1:" + std::to_string(status.httpPort));
        std::string line = describe(status);
        if (!quiet && line != last && printLine(line)) last = line;
    }
    stopLivestreamer();
    printLine("engine-host: stopped");
    return 0;
}
