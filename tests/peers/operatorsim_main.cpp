// operator-sim: the operator's servers for tests, on loopback. With no
// arguments it serves one generated channel as the streams its channel
// list names (101, 102, 103) on 127.0.0.1 with the tracker on UDP 21212,
// accepting any credentials, a test source on a free UDP port (the tracker
// lists it), the NAT-test server on UDP 21213 and 21214 (answering also
// from 127.0.0.2), the API server on HTTP 8658, the guide files on HTTP
// 8659, a VOD router on a free UDP port with one VOD peer serving the
// channel's TS file and the placeholder clip on UDP 21344; the logon hands
// out the addresses the servers listen on. Each server is a module
// (SimModule); it prints one line per server once listening ("api
// http://ADDR:PORT"). Commands typed on standard input reach the modules
// ("help" lists them). Ends on SIGINT, SIGTERM or "quit".
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apimodule.h"
#include "apiserver.h"
#include "guidemodule.h"
#include "guideserver.h"
#include "simchannels.h"
#include "simclipserver.h"
#include "simcrypto.h"
#include "simhttpserver.h"
#include "simlogon.h"
#include "simloop.h"
#include "simoptions.h"
#include "testsource.h"
#include "teststunserver.h"
#include "testtracker.h"
#include "testvod.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    if (write(gSignalPipe[1], &c, 1) < 0) {
    }
}

void readCommands(SimLoop& loop, std::vector<std::unique_ptr<SimModule>>& modules, std::string& pending) {
    char buf[256];
    ssize_t n = read(0, buf, sizeof(buf));
    if (n <= 0) {
        loop.removeFd(0);  // standard input closed: keep serving
        return;
    }
    pending.append(buf, (size_t)n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line == "quit") {
            loop.stop();
            continue;
        }
        bool taken = false;
        if (line == "help") {
            printf("commands: help, quit\n");
            for (auto& m : modules) m->describeCommands(stdout);
            taken = true;
        }
        for (auto& m : modules)
            if (!taken) taken = m->command(line);
        if (!taken) printf("unknown command: %s\n", line.c_str());
        fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    options.add("help", "", "print the options and exit", true);
    options.add("bind", "127.0.0.1", "address every server binds to, in 127.0.0.0/8 or the lab network");
    options.add("quiet", "", "print only the start-up summary", true);
    options.add("lab-net", "",
                "private network of namespaces a NAT test built (e.g. 10.77.0.0/16): "
                "servers may also bind and answer there");
    SimChannels::addOptions(options);
    SimSecrets::addOptions(options);
    TestTracker::addOptions(options);
    TestSource::addOptions(options);
    TestStunServer::addOptions(options);
    ApiModule::addOptions(options);
    GuideModule::addOptions(options);
    TestVod::addOptions(options);
    SimClipServer::addOptions(options);

    std::string error;
    if (!options.parse(argc, argv, &error)) {
        fprintf(stderr, "operator-sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.flag("help")) {
        options.printHelp(stdout, "operator-sim");
        return 0;
    }
    if (!options.get("lab-net").empty() && !simSetLabNet(options.get("lab-net"), &error)) {
        fprintf(stderr, "operator-sim: %s\n", error.c_str());
        return 2;
    }
    struct in_addr bindAddr;
    if (!simIsLoopback(options.get("bind")) &&
        (inet_pton(AF_INET, options.get("bind").c_str(), &bindAddr) != 1 ||
         !simAddressAllowed(bindAddr.s_addr))) {
        fprintf(stderr, "operator-sim: --bind must be an address in 127.0.0.0/8 or the lab network\n");
        return 2;
    }
    for (const char* name : {"stun-bind", "stun-second-ip"}) {
        struct in_addr a;
        if (options.get(name).empty()) continue;
        if (inet_pton(AF_INET, options.get(name).c_str(), &a) != 1 || !simAddressAllowed(a.s_addr)) {
            fprintf(stderr, "operator-sim: --%s must be an address in 127.0.0.0/8 or the lab network\n",
                    name);
            return 2;
        }
    }
    SimSecrets secrets;
    SimChannels channels;
    // Every stream the API's channel list names plays, whatever
    // --stream-ids says: a channel change never meets a refusing tracker.
    if (!secrets.fromOptions(options, &error) ||
        !channels.load(options, &error, SimLogon::streamIdsOf(SimLogon::defaultChannels()))) {
        fprintf(stderr, "operator-sim: %s\n", error.c_str());
        return 1;
    }

    SimLoop loop;
    std::vector<std::unique_ptr<SimModule>> modules;
    TestTracker* tracker = new TestTracker(options, secrets, channels.streams());
    std::vector<TestSource*> sources;
    for (int64_t i = 0; i < std::max<int64_t>(1, options.getInt("sources", 1)); ++i)
        sources.push_back(new TestSource(options, secrets, channels.streams(), (int)i));
    modules.emplace_back(tracker);
    for (TestSource* source : sources) modules.emplace_back(source);
    TestStunServer* stun = new TestStunServer(options);
    modules.emplace_back(stun);
    ApiModule* api = new ApiModule(options);
    GuideModule* guide = new GuideModule(options);
    modules.emplace_back(api);
    modules.emplace_back(guide);
    modules.emplace_back(new TestVod(options, secrets, channels.tsPath()));
    std::vector<uint16_t> streamIds;
    for (const SimStream* s : channels.streams()) streamIds.push_back(s->streamId());
    modules.emplace_back(new SimClipServer(options, streamIds));
    for (auto& m : modules) {
        // The guide files follow the logon's server time and channels.
        if (m.get() == guide) guide->followLogon(&api->server()->logon());
        if (!m->start(loop)) return 1;
    }
    SimLogon& logon = api->server()->logon();
    logon.setGuideBase(guide->server()->baseUrl());
    logon.setLogoBase(api->server()->baseUrl());
    logon.setStreamServers(options.get("bind") + ":" + std::to_string(tracker->port()),
                           options.get("bind") + ":" + std::to_string(stun->port()));
    // The tracker names the test source in every peer list of its streams.
    for (const SimStream* s : channels.streams())
        for (TestSource* source : sources)
            tracker->addListedPeer(s->streamId(), source->ip(), source->port(), source->peerType());
    printf("operator-sim: serving %s\n", channels.tsPath().c_str());
    for (auto& m : modules) m->describe(stdout);
    fflush(stdout);

    if (pipe(gSignalPipe) != 0) return 1;
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    loop.addFd(gSignalPipe[0], [&loop] { loop.stop(); });
    std::string pending;
    loop.addFd(0, [&] { readCommands(loop, modules, pending); });
    bool ok = loop.run();
    for (auto& m : modules) m->stop();
    printf("operator-sim: stopped\n");
    return ok ? 0 : 1;
}
