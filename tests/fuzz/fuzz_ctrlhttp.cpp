// The engine's HTTP server with its two real actions, as the player and
// any other local program reach it: each input is written as it is to a
// fresh TCP connection (request line, headers, Range, every /ctrl command
// and parameter, /www files), the connection's sending side is shut, and
// whatever comes back is read until the server closes or 10 ms pass
// ("8000" in the input stands for the server's port, as in the seeds). The
// control action runs over a fake engine holding stream 7 live with a
// window, keys and chunks, put back before every input; static files come
// from a small folder with a file, a subfolder and links.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "controlapitestutil.h"
#include "controlhttpaction.h"
#include "eventlooper.h"
#include "fuzzquiet.h"
#include "httpfileaction.h"
#include "httpserver.h"
#include "runlooper.h"

namespace {

struct Rig {
    RunLooper looper;
    FakeControlHost host;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<ControlHttpAction> action;
    HttpFileAction files;
    int port = 0;

    Rig() {
        // As in the engine's process: a reader gone away is a write error,
        // not a signal.
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/tavik-fuzz-www-XXXXXX";
        std::string root = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        mkdir((root + "/www").c_str(), 0755);
        mkdir((root + "/www/sub").c_str(), 0755);
        FILE* f = fopen((root + "/www/a.txt").c_str(), "w");
        if (f != nullptr) {
            fputs("static\n", f);
            fclose(f);
        }
        (void)!symlink("/etc", (root + "/www/etc").c_str());
        (void)!symlink("sub", (root + "/www/link").c_str());
        files.setRoot(root.c_str());
        files.setPath("/www");
        looper.startLooper();
        looper.run([&] {
            server.reset(new HttpServer(&looper));
            server->start("127.0.0.1", 0);
            action.reset(new ControlHttpAction(&host));
            action->setPath("/ctrl");
            server->addAction(action.get());
            server->addAction(&files);
            server->setDefaultAction(action.get());
            port = server->getLocalPort();
        });
    }

    // Stream 7 live again, with chunks 6500-6600 held and readers gone.
    void reset() {
        looper.run([&] {
            action->closeAll();
            server->removeAllConnections();
            host.stopStream();
            host.paused = false;
            host.startStream(7, nullptr, 0, false, 0);
            host.patPmt = testPatPmt(0);
            host.setKeys({{6400, 200, 1}, {6600, 200, 2}, {6800, 20000, 3}});
            host.record(0, 32000, 6400, 6500, 1000, -1);
            host.addChunks(6500, 6600);
        });
    }
};

Rig* rig() {
    static Rig* r = new Rig();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size > 8192) return 0;
    Rig* r = rig();
    if (r->port == 0) return 0;
    r->reset();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string port = std::to_string(r->port);
    for (size_t at = text.find("8000"); at != std::string::npos; at = text.find("8000", at + port.size()))
        text.replace(at, 4, port);
    data = reinterpret_cast<const uint8_t*>(text.data());
    size = text.size();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)r->port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&a, sizeof(a)) == 0) {
        size_t off = 0;
        while (off < size) {
            ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += (size_t)n;
        }
        shutdown(fd, SHUT_WR);
        char buf[65536];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) break;
            if (recv(fd, buf, sizeof(buf), 0) <= 0) break;
        }
    }
    close(fd);
    return 0;
}
