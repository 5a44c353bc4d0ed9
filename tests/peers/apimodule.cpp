#include "apimodule.h"

#include "apiserver.h"
#include "appsettings.h"
#include "simoptions.h"

void ApiModule::addOptions(SimOptions& o) {
    o.add("api-port", "8658", "API server port (0: any free port)");
    o.add("api-mode", "1", "envelope mode of API replies, 0 to 3");
}

ApiModule::ApiModule(const SimOptions& o)
    : bind_(o.get("bind")), port_((int)o.getInt("api-port", 8658)), mode_((int)o.getInt("api-mode", 1)) {}

ApiModule::~ApiModule() { stop(); }

bool ApiModule::start(SimLoop& loop) {
    (void)loop;
    if (port_ < 0 || port_ > 65535 || mode_ < 0 || mode_ > 3) {
        fprintf(stderr, "operator-sim: bad --api-port or --api-mode\n");
        return false;
    }
    // The envelope key and counter are the application's settings
    // (TAVIK_APP_CONFIG), shared with the client as with a real server.
    SimEnvelope::Keys keys;
    if (!loadAppSettings() || !appSettingHexBytes(appSettings().envelopeKey, 32, keys.key) ||
        !appSettingHexBytes(appSettings().envelopeCounter, 16, keys.counter)) {
        fprintf(stderr, "operator-sim: envelope_key or envelope_counter is malformed\n");
        return false;
    }
    server_.reset(new ApiServer(keys));
    server_->setReplyMode(mode_);
    if (!server_->start(bind_, port_)) {
        server_.reset();
        return false;
    }
    return true;
}

void ApiModule::stop() {
    if (server_) server_->stop();
    server_.reset();
}

void ApiModule::describe(FILE* out) const {
    if (server_) fprintf(out, "api %s\n", server_->baseUrl().c_str());
}
