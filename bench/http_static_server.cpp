// The embedded HTTP server alone, serving static files for a load tool:
//   bench_http_static_server ROOT [PORT]
// serves ROOT/www/... under "/www" on 127.0.0.1:PORT (0 or absent: any
// port), prints "port N" once listening, and runs until SIGINT or SIGTERM.
// Used by bench/http_static.sh; not a test.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include <atomic>

#include "eventlooper.h"
#include "httpfileaction.h"
#include "httpserver.h"

namespace {

class BenchLooper : public EventLooper {
public:
    BenchLooper(const char* root, int port) : m_server(this), m_port(port) {
        m_files.setRoot(root);
        m_files.setPath("/www");
    }
    ~BenchLooper() override { stopLooper(); }

    bool onInit() override {
        m_server.addAction(&m_files);
        if (m_server.start("127.0.0.1", m_port)) listeningPort = m_server.getLocalPort();
        else listeningPort = -1;
        return true;
    }
    void onUninit() override { m_server.removeAllConnections(); }

    std::atomic<int> listeningPort{0};

private:
    HttpServer m_server;
    HttpFileAction m_files;
    int m_port;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: bench_http_static_server ROOT [PORT]\n");
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') argc = 0;  // no options
    }
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: bench_http_static_server ROOT [PORT]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the loop thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    BenchLooper looper(argv[1], argc > 2 ? atoi(argv[2]) : 0);
    if (!looper.startLooper()) return 1;
    while (looper.listeningPort == 0) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    if (looper.listeningPort < 0) {
        fprintf(stderr, "could not listen\n");
        return 1;
    }
    printf("port %d\n", looper.listeningPort.load());
    fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    looper.stopLooper();
    return 0;
}
