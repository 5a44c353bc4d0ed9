// The simulated API server as an operator-sim module: options, start-up,
// the "api http://ADDR:PORT" line and the commands that switch the logon's
// variants, the envelope mode and the server time. The server itself is
// ApiServer.
//
// Loop thread for the SimModule methods; the server runs its own threads.
#ifndef TAVIK_SIM_APIMODULE_H
#define TAVIK_SIM_APIMODULE_H

#include <memory>
#include <string>

#include "simmodule.h"

class ApiServer;
class SimOptions;

class ApiModule : public SimModule {
public:
    static void addOptions(SimOptions& options);
    explicit ApiModule(const SimOptions& options);
    ~ApiModule() override;

    const char* name() const override { return "api"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // Null before start(). It outlives stop(), which only ends serving,
    // so that modules following its logon may read it until they stop.
    ApiServer* server() const { return server_.get(); }

private:
    std::string bind_;
    int port_;
    int mode_;
    int delayMs_;
    std::string serverTime_;
    std::string logonVariant_;
    std::string upgradeUrls_;
    std::unique_ptr<ApiServer> server_;
};

#endif
