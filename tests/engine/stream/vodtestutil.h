// Helpers of the video-on-demand tests: a file of known bytes, the
// simulator's VOD router and peers on a loop thread of the test, the
// engine started in the test process, and HTTP clients (curl for whole
// answers, a raw socket for requests that must wait or be cut).
#ifndef TAVIK_TEST_VODTESTUTIL_H
#define TAVIK_TEST_VODTESTUTIL_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enginesettings.h"
#include "enginetestutil.h"
#include "main.h"
#include "runcommand.h"
#include "simcrypto.h"
#include "simloop.h"
#include "simoptions.h"
#include "simwire.h"
#include "streamerworker.h"
#include "testfiles.h"
#include "testvod.h"

const char kVodFileId[] = "00112233445566778899aabbccddeeff";

// A file of `size` seeded random bytes in the test build folder, made once.
inline std::string vodTestFile(size_t size) {
    std::string path = std::string(TAVIK_TEST_BUILD_DIR) + "/vod-" + std::to_string(size) + ".bin";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::mt19937 rng((uint32_t)size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = (char)(rng() & 0xff);
    // Tests run side by side: write aside, then rename into place.
    std::string tmp = path + "." + std::to_string(getpid());
    std::ofstream(tmp, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    rename(tmp.c_str(), path.c_str());
    return path;
}

// An answer as curl got it.
struct HttpAnswer {
    int status = 0;
    int curlExit = -1;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

inline HttpAnswer curlGet(const std::string& url, const std::string& extra, int maxSeconds) {
    static int counter = 0;
    std::string base = std::string(TAVIK_TEST_BUILD_DIR) + "/vod-curl-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    std::string out =
        runCommand("curl -s -o " + base + ".body -D " + base + ".head --max-time " + std::to_string(maxSeconds) +
                   " " + extra + " '" + url + "'; echo \" $?\"");
    HttpAnswer a;
    a.curlExit = atoi(out.c_str());
    a.body = readFile(base + ".body");
    std::string head = readFile(base + ".head");
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            if (line.size() > 12) a.status = atoi(line.c_str() + 9);
            first = false;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = (char)tolower(c);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        a.headers[name] = value;
    }
    unlink((base + ".body").c_str());
    unlink((base + ".head").c_str());
    return a;
}

// One HTTP request on a plain socket, read as the test needs.
class RawRequest {
public:
    RawRequest(int port, const std::string& target, const std::string& range) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        if (connect(fd_, (struct sockaddr*)&a, sizeof(a)) != 0) return;
        std::string req = "GET " + target + " HTTP/1.0\r\n";
        if (!range.empty()) req += "Range: " + range + "\r\n";
        req += "\r\n";
        if (send(fd_, req.data(), req.size(), 0) < 0) return;
    }
    ~RawRequest() { close(fd_); }
    // Reads until the peer closes or timeoutMs passes; true when closed.
    bool readUntilClosed(int timeoutMs) {
        int64_t end = monotonicMs() + timeoutMs;
        while (monotonicMs() < end) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) return true;
            data_.append(buf, (size_t)n);
        }
        return false;
    }
    // Reads for ms (the answer so far stays in data()).
    void readFor(int ms) { readUntilClosed(ms); }
    const std::string& data() const { return data_; }
    bool hasHeader() const { return data_.find("\r\n\r\n") != std::string::npos; }
    int status() const { return data_.size() > 12 ? atoi(data_.c_str() + 9) : 0; }
    std::string body() const {
        size_t p = data_.find("\r\n\r\n");
        return p == std::string::npos ? "" : data_.substr(p + 4);
    }

private:
    int fd_ = -1;
    std::string data_;
};

// The simulator's VOD module on a loop thread, and the engine in this
// process pointed at its router.
class VodFixture {
public:
    VodFixture() {
        SimSecrets::addOptions(options_);
        TestVod::addOptions(options_);
        options_.add("bind", "127.0.0.1", "");
        options_.add("quiet", "1", "");
        options_.set("quiet", "1");
        options_.set("vod-router-port", "0");
        saved_ = engineSettings();
        engineSettings().httpPort = 0;
    }
    ~VodFixture() {
        stopLivestreamer();
        loop_.stop();
        if (thread_.joinable()) thread_.join();
        if (vod_) vod_->stop();
        engineSettings() = saved_;
    }
    void set(const std::string& name, const std::string& value) { options_.set(name, value); }

    // Starts the simulator serving a file of fileSize bytes (and the
    // others, by id).
    bool startSim(size_t fileSize, const std::vector<std::pair<std::string, std::string> >& others = {}) {
        file_ = vodTestFile(fileSize);
        std::string error;
        if (!secrets_.fromOptions(options_, &error)) return false;
        vod_.reset(new TestVod(options_, secrets_, file_));
        for (auto& o : others)
            if (!vod_->addFile(o.first, o.second)) return false;
        if (!vod_->start(loop_)) return false;
        thread_ = std::thread([this] { loop_.run(); });
        return true;
    }
    // The engine, its default router the simulator's (or `router`).
    bool startEngine(const std::string& router = "") {
        std::string r = router.empty() ? "127.0.0.1:" + std::to_string(vod_->port()) : router;
        if (!startLivestreamer("127.0.0.1:1", "127.0.0.1:1", r.c_str(), "tavik-test-user", "tavik-test-key"))
            return false;
        worker_ = StreamerWorker::getInstance();
        return waitUntil([this] { return status().httpPort != 0; }, 5000);
    }
    WorkerStatus status() { return worker_->getStatus(); }
    int httpPort() { return status().httpPort; }
    std::string url(const std::string& fileId = kVodFileId) {
        return "http://127.0.0.1:" + std::to_string(httpPort()) + "/ctrl/file?fileid=" + fileId;
    }
    std::string target(const std::string& fileId = kVodFileId) { return "/ctrl/file?fileid=" + fileId; }
    std::vector<VodRouterEvent> eventsOf(VodRouterEvent::Kind kind) {
        std::vector<VodRouterEvent> out;
        for (const VodRouterEvent& e : vod_->events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    std::string fileBytes() const { return readFile(file_); }
    const std::string& filePath() const { return file_; }
    TestVod& vod() { return *vod_; }

private:
    SimOptions options_;
    SimSecrets secrets_;
    SimLoop loop_;
    std::thread thread_;
    std::unique_ptr<TestVod> vod_;
    EngineSettings saved_;
    StreamerWorker* worker_ = nullptr;
    std::string file_;
};

#endif
