// The simulated guide-file server as an operator-sim module: options,
// start-up, the "guide http://ADDR:PORT" line and the commands that switch
// its variants. The server itself is GuideServer.
//
// Loop thread for the SimModule methods; the server runs its own threads.
#ifndef TAVIK_SIM_GUIDEMODULE_H
#define TAVIK_SIM_GUIDEMODULE_H

#include <memory>
#include <string>

#include "simmodule.h"

class GuideServer;
class SimLogon;
class SimOptions;

class GuideModule : public SimModule {
public:
    static void addOptions(SimOptions& options);
    explicit GuideModule(const SimOptions& options);
    ~GuideModule() override;

    const char* name() const override { return "guide"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // Files follow the logon's server time and channels (call before
    // start; `logon` must outlive the module). Without it: the local clock
    // and the default channels.
    void followLogon(SimLogon* logon) { m_logon = logon; }
    // Null before start() and after stop().
    GuideServer* server() const { return m_server.get(); }

private:
    std::string m_bind;
    int m_port;
    int m_mode;
    int m_days;
    std::string m_variant;
    int m_trickleMs;
    SimLogon* m_logon;
    std::unique_ptr<GuideServer> m_server;
};

#endif
