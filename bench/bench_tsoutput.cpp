// The TS output: figures, no assertions. Run it inside scripts/netns.
//
// 1. Sustained output of decrypted TS to fast local readers: the control
//    action on a real HTTP server over a full window of 20,480 encrypted
//    chunks, read by one and by four readers at once, next to what
//    `openssl speed -evp aes-128-ecb -decrypt` gives on this machine for
//    1312-byte buffers (the encrypted part of a chunk).
// 2. From "/ctrl/play" to the first byte, to the first chunk byte and to
//    the first frame the player decodes: operator-sim and engine-host as
//    programs, a raw reader, then vlc-harness (when built).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "controlapitestutil.h"
#include "controlhttpaction.h"
#include "programargs.h"
#include "eventlooper.h"
#include "httpserver.h"

namespace {

// Microseconds on the monotonic clock, so only the difference between two readings means anything.
// Seconds are widened to 64 bits before the multiplication.
int64_t nowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// ---------------------------------------------------------------- part 1

// Runs closures on the loop thread.
class BenchLooper : public EventLooper {
public:
    // Stopped here rather than left to the base class: once this destructor has finished, an event
    // on the loop thread would no longer reach the onEvent below.
    ~BenchLooper() override { stopLooper(); }
    // The event carries a pointer to a closure that lives on the stack of run(), so nothing is
    // freed here.
    void onEvent(LooperEvent* e) override {
        if (e->type == 'r') (*static_cast<std::function<void()>*>(e->data))();
    }
    // Blocks the caller until fn has run on the loop thread, which is why closures may capture
    // locals by reference. It must not be called from the loop thread itself, which would then
    // wait for its own event.
    void run(const std::function<void()>& fn) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::function<void()> task = [&] {
            fn();
            // Set and signalled under the lock, so the waiter cannot return and destroy cv while
            // notify_one is still using it.
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_one();
        };
        postEvent('r', 0, 0, &task);
        std::unique_lock<std::mutex> lk(m);
        // The predicate covers a task that finished before the wait began, whose notification
        // would otherwise be lost.
        cv.wait(lk, [&] { return done; });
    }
};

// Returns a connected blocking socket that the caller must close, or -1. If socket() fails,
// connect() fails on the bad descriptor too, so that case also ends in -1.
int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, (struct sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads "/" until `want` body bytes came; returns the microseconds from
// the first body byte to the last, -1 on failure.
int64_t readStream(int port, int64_t want) {
    int fd = connectLoopback(port);
    if (fd < 0) return -1;
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    if (send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL) < 0) return -1;
    // One buffer per thread, since several readers run at once; it is allocated before the clock
    // starts.
    static thread_local std::vector<char> buf(1 << 20);
    std::string head;
    int64_t body = 0, first = 0;
    while (body < want) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        // first == 0 also means that the response header is not complete yet. The header may
        // arrive in pieces, so the search runs over everything received so far.
        if (first == 0) {
            head.append(buf.data(), (size_t)n);
            size_t at = head.find("\r\n\r\n");
            if (at == std::string::npos) continue;
            first = nowUs();
            // Body bytes that came along with the end of the header count as received. With 1000
            // bytes in head and the blank line at 150, body starts at 1000 - 150 - 4 = 846.
            body = (int64_t)(head.size() - at - 4);
            continue;
        }
        body += n;
    }
    int64_t us = nowUs() - first;
    close(fd);
    // A stream that ended early gives -1. This also covers a header that never came, where first
    // is still 0 and us is meaningless.
    return body >= want ? us : -1;
}

// Returns 0 when openssl cannot be run or prints no matching line; the caller then leaves out the
// comparison.
double opensslDecryptMBps() {
    FILE* p = popen("openssl speed -evp aes-128-ecb -decrypt -bytes 1312 -seconds 2 2>/dev/null", "r");
    if (p == nullptr) return 0;
    char line[256];
    double kbps = 0;
    while (fgets(line, sizeof(line), p) != nullptr) {
        double v = 0;
        if (strncmp(line, "AES-128-ECB", 11) == 0 && sscanf(line + 11, "%lfk", &v) == 1) kbps = v;
    }
    pclose(p);
    // The tool reports thousands of bytes per second, so 2000000k becomes 2000 MB/s.
    return kbps * 1000.0 / 1e6;
}

void throughput() {
    const int64_t kChunks = ChunkWindow::kWindowChunks;
    const int64_t kStart = 64000;
    // Declared before the looper, so it is destroyed after it and outlives the loop thread that
    // uses it.
    FakeControlHost host;
    BenchLooper looper;
    looper.startLooper();
    HttpServer* server = nullptr;
    ControlHttpAction* action = nullptr;
    int port = 0;
    // The server is built on the loop thread. run() waits, so the port the system picked for port
    // 0 is known when it returns.
    looper.run([&] {
        server = new HttpServer(&looper);
        server->start("127.0.0.1", 0);
        action = new ControlHttpAction(&host);
        action->setPath("/ctrl");
        server->addAction(action);
        // The same action answers both "/ctrl/play" and the plain "/" that the readers ask for.
        server->setDefaultAction(action);
        port = server->getLocalPort();
    });
    // Live with a full window.
    int fd = connectLoopback(port);
    const char play[] = "GET /ctrl/play?streamid=7 HTTP/1.0\r\n\r\n";
    if (fd < 0 || send(fd, play, sizeof(play) - 1, MSG_NOSIGNAL) < 0) return;
    char scrap[512];
    // Reads until the server closes, so the play request has been dealt with before the window is
    // filled.
    while (recv(fd, scrap, sizeof(scrap), 0) > 0) {
    }
    close(fd);
    bool ok = false;
    // The host is filled on the loop thread, where the server uses it. The steps run in order,
    // keys, record, then chunks, and the first failure skips the rest.
    looper.run([&] {
        host.patPmt = testPatPmt(0);
        ok = host.setKeys({{kStart, (uint16_t)kChunks, 1}}) &&
             host.record(0, kStart + kChunks, kStart, kStart, 0, -1) == ChunkWindow::RECORD_PLACED &&
             host.addChunks(kStart, kStart + kChunks);
    });
    if (!ok) {
        printf("throughput: could not fill the window\n");
        return;
    }
    // 376 bytes are the PAT and the PMT, two TS packets of 188 bytes, sent ahead of the chunks.
    // readStream stops by this count.
    int64_t want = 376 + kChunks * kTestChunk;
    double mb = (double)want / 1e6;

    const int kRounds = 5;
    double best = 0, sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        int64_t us = readStream(port, want);
        // Zero is refused as well as -1, because the time is a divisor below.
        if (us <= 0) {
            printf("throughput: a reader failed\n");
            return;
        }
        // For example, 25 MB in 50,000 microseconds is 25 / 0.05 = 500 MB/s.
        double r = mb / ((double)us / 1e6);
        sum += r;
        if (r > best) best = r;
    }
    double single = sum / kRounds;

    const int kReaders = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    // One clock for all readers, started before the threads exist. Unlike the single-reader
    // figure, this one therefore includes connecting and waiting for the header.
    int64_t t0 = nowUs();
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back([&] {
            if (readStream(port, want) <= 0) failed++;
        });
    for (std::thread& t : threads) t.join();
    // One failed reader voids the figure, as fewer bytes than mb * kReaders would have been moved.
    double aggregate = failed > 0 ? 0 : mb * kReaders / ((double)(nowUs() - t0) / 1e6);

    // Deleted on the loop thread while it still runs; after stopLooper() the closure would have no
    // thread to run on. The server goes first because it was given a pointer to the action.
    looper.run([&] {
        delete server;
        delete action;
    });
    looper.stopLooper();

    // Measured once the readers and the loop have stopped, so they do not compete with openssl for
    // the CPU.
    double aes = opensslDecryptMBps();
    printf("decrypted TS output, one reader of %.1f MB (%lld chunks), %d rounds: %.0f MB/s average, %.0f MB/s best\n",
           mb, (long long)kChunks, kRounds, single, best);
    printf("decrypted TS output, %d readers at once: %.0f MB/s in all\n", kReaders, aggregate);
    if (aes > 0) {
        printf("openssl speed -evp aes-128-ecb -decrypt (1312-byte buffers): %.0f MB/s\n", aes);
        printf("ratio TS output / AES-128-ECB decryption: one reader %.2f, %d readers %.2f\n", single / aes, kReaders,
               aggregate / aes);
    } else {
        printf("openssl speed gave no figure\n");
    }
}

// ---------------------------------------------------------------- part 2

// A child the bench reads line by line and ends politely (SIGTERM first).
class Child : public ChildProcess {
public:
    explicit Child(const std::vector<std::string>& argv) : ChildProcess(argv, true) {}
    ~Child() { terminate(5000); }
    // The next line holding `text`, within ms; empty when none came.
    std::string waitFor(const std::string& text, int ms) {
        std::string line;
        return waitForLine(text, ms, &line) ? line : std::string();
    }
};

// The port after "127.0.0.1:" in a line; 0 when none.
int portIn(const std::string& line) {
    size_t at = line.find("127.0.0.1:");
    return at == std::string::npos ? 0 : atoi(line.c_str() + at + 10);
}

// Sends a request and waits for the whole answer; the status code.
int request(int port, const std::string& target) {
    int fd = connectLoopback(port);
    if (fd < 0) return 0;
    std::string req = "GET " + target + " HTTP/1.0\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string all;
    char b[1024];
    ssize_t n;
    while ((n = recv(fd, b, sizeof(b), 0)) > 0) all.append(b, (size_t)n);
    close(fd);
    // In "HTTP/1.0 200 OK" the status code starts at offset 9. An answer too short to hold one
    // gives 0, as does a failed connection.
    return all.size() > 12 ? atoi(all.c_str() + 9) : 0;
}

// All times count from just before the play request, so they are cumulative; -1 means that the
// point was not reached.
struct FirstBytes {
    double answerMs = -1;  // the 200 of the play request
    double headerMs = -1;  // the reader's response header
    double patPmtMs = -1;  // the first body byte (PAT and PMT)
    double chunkMs = -1;   // the first chunk byte
};

FirstBytes timePlay(int port, int streamId) {
    FirstBytes f;
    int64_t t0 = nowUs();
    if (request(port, "/ctrl/play?streamid=" + std::to_string(streamId)) != 200) return f;
    f.answerMs = (nowUs() - t0) / 1000.0;
    int fd = connectLoopback(port);
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL);
    // Kept whole, so that offsets hold however the bytes are split. One read can reach several
    // points at once, which then get the same time.
    std::string all;
    char b[65536];
    struct pollfd p = {fd, POLLIN, 0};
    while (f.chunkMs < 0 && (nowUs() - t0) < 30 * 1000000LL) {
        // Waking once a second lets the 30 s limit be checked even when nothing arrives.
        if (poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) break;
        all.append(b, (size_t)n);
        double ms = (nowUs() - t0) / 1000.0;
        size_t at = all.find("\r\n\r\n");
        if (at == std::string::npos) continue;
        if (f.headerMs < 0) f.headerMs = ms;
        size_t body = all.size() - at - 4;
        if (body > 0 && f.patPmtMs < 0) f.patPmtMs = ms;
        // The first 376 body bytes are the tables, so a body of exactly 376 sets patPmtMs only,
        // and one byte more marks the first chunk.
        if (body > 376) f.chunkMs = ms;
    }
    close(fd);
    return f;
}

void startUp(const char* binDir, const char* channel) {
    std::string bin = binDir;
    if (access((bin + "/operator-sim").c_str(), X_OK) != 0 || access((bin + "/engine-host").c_str(), X_OK) != 0) {
        printf("start-up figures: operator-sim or engine-host not built\n");
        return;
    }
    // Port 0 lets the system choose; the tracker port is read back from the simulator's output.
    // The six stream ids are used up by the two loops below, three each.
    std::vector<std::string> simArgs = {bin + "/operator-sim", "--tracker-port", "0", "--stun-port", "0",
                                        "--api-port", "0",
                                        "--guide-port", "0", "--ahead", "20", "--stream-ids", "101,102,103,104,105,106", "--quiet"};
    if (channel != nullptr) {
        simArgs.push_back("--ts");
        simArgs.push_back(channel);
    }
    Child sim(simArgs);
    int trackerPort = portIn(sim.waitFor("tracker: udp ", 60000));
    if (trackerPort == 0) {
        printf("start-up figures: operator-sim did not start\n");
        return;
    }
    // Declared after sim, so on any return the engine is ended before the simulator it talks to.
    Child engine({bin + "/engine-host", "--stun", "127.0.0.1:1", "--tracker",
                  "127.0.0.1:" + std::to_string(trackerPort), "--http-port", "0", "--quiet"});
    int httpPort = portIn(engine.waitFor("control http://", 10000));
    if (httpPort == 0) {
        printf("start-up figures: engine-host gave no control port\n");
        return;
    }
    // Each round plays an id of its own, so none finds its stream already started by an earlier
    // one. Raising this needs two more ids per extra round in --stream-ids.
    const int kRounds = 3;
    for (int i = 0; i < kRounds; ++i) {
        FirstBytes f = timePlay(httpPort, 101 + i);
        printf("play stream %d: answered %.1f ms, reader header %.1f ms, PAT/PMT %.1f ms, first chunk byte %.1f ms\n",
               101 + i, f.answerMs, f.headerMs, f.patPmtMs, f.chunkMs);
    }
    std::string harness = bin + "/vlc-harness";
    if (access(harness.c_str(), X_OK) != 0) {
        printf("first frame: vlc-harness not built\n");
        return;
    }
    for (int i = 0; i < kRounds; ++i) {
        // Continues after the ids of the first loop: 104, 105 and 106.
        int id = 101 + kRounds + i;
        int64_t t0 = nowUs();
        if (request(httpPort, "/ctrl/play?streamid=" + std::to_string(id)) != 200) continue;
        int64_t tPlayer = nowUs();
        Child player({harness, "http://127.0.0.1:" + std::to_string(httpPort), "--frames", "1", "--seconds", "30",
                      "--quiet"});
        std::string line = player.waitFor("first_frame_ms=", 40000);
        // A missing first-frame figure stays -1 and is reported as no frame; a missing open figure
        // counts as 0.
        long first = -1, open = 0;
        size_t at = line.find("first_frame_ms=");
        if (at != std::string::npos) first = atol(line.c_str() + at + 15);
        at = line.find("open_ms=");
        if (at != std::string::npos) open = atol(line.c_str() + at + 8);
        if (first < 0) {
            printf("play stream %d: no frame decoded\n", id);
            continue;
        }
        // Puts the player's own figures on the clock of the play request. With the player launched
        // at 12 ms, open_ms=180 and first_frame_ms=400, libVLC is ready at 192 ms and the frame
        // comes at 592 ms.
        double playerStart = (tPlayer - t0) / 1000.0 + (double)open;
        printf("play stream %d: first decoded frame %.0f ms after the play request (libVLC ready at %.0f ms, "
               "frame %ld ms after it opened the URL)\n",
               id, playerStart + (double)first, playerStart, first);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int done = positionalArgsOnly(argc, argv, "usage: bench_tsoutput [CHANNEL.ts] (run it inside scripts/netns)\n");
    // A value of zero or more is the exit status to end with; a negative one means carry on.
    if (done >= 0) return done;
    // Writing to a connection the other side has closed then returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    const char* channel = argc > 1 ? argv[1] : nullptr;
    // Runs before any child program is started, so the simulator and engine take no CPU from it.
    // If it gives up early, the start-up figures are still attempted.
    throughput();
    startUp(TAVIK_BIN_DIR, channel);
    return 0;
}
