/*
 * Turns the text of the api options into a configured, running ApiServer, and later lets console
 * lines change how it answers. The constructor only copies the options; start() checks them,
 * builds the server, applies the settings and starts it. The other methods share server_: while it
 * is null, describe() prints nothing and command() refuses the line. A server that fails to start
 * is dropped again, but stop() keeps the object, so both methods still act on it afterwards.
 */
#include "apimodule.h"

#include "apiserver.h"
#include "simenvelope.h"
#include "simoptions.h"

// The defaults of api-port, api-mode and api-delay are written again as fallbacks in the
// constructor, so change them in both places.
void ApiModule::addOptions(SimOptions& o) {
    o.add("api-port", "8658", "API server port (0: any free port)");
    o.add("api-mode", "1", "envelope mode of API replies, 0 to 3");
    o.add("api-delay", "0", "ms each logon waits before its answer (a slow operator)");
    o.add("server-time", "",
          "fixed server time of logon answers, \"yyyy-MM-dd HH:mm:ss\" (default: the clock)");
    o.add("logon", "ok", "how the logon is answered: " + SimLogon::variantNames());
    o.add("upgrade-urls", "/download",
          "the links of the upgrade notice, joined by \",\"; one starting with \"/\" is on the API server");
}

ApiModule::ApiModule(const SimOptions& o)
    : bind_(o.get("bind")),
      port_((int)o.getInt("api-port", 8658)),
      mode_((int)o.getInt("api-mode", 1)),
      delayMs_((int)o.getInt("api-delay", 0)),
      serverTime_(o.get("server-time")),
      logonVariant_(o.get("logon")),
      upgradeUrls_(o.get("upgrade-urls")) {}

ApiModule::~ApiModule() {
    stop();
}

bool ApiModule::start(SimLoop& loop) {
    (void)loop;
    // Port 0 passes because it asks for any free port; the longest delay accepted is 600000 ms,
    // ten minutes. Option values are checked before the server is built, so a refusal here leaves
    // nothing to undo.
    if (port_ < 0 || port_ > 65535 || mode_ < 0 || mode_ > 3 || delayMs_ < 0 || delayMs_ > 600000) {
        fprintf(stderr, "operator-sim: bad --api-port, --api-mode or --api-delay\n");
        return false;
    }
    SimLogon::Variant variant;
    if (!SimLogon::variantFromName(logonVariant_, &variant)) {
        fprintf(stderr, "operator-sim: --logon takes %s\n", SimLogon::variantNames().c_str());
        return false;
    }
    // The envelope key and counter are the application's settings
    // (TAVIK_APP_CONFIG), shared with the client as with a real server.
    SimEnvelope::Keys keys;
    if (!SimEnvelope::keysFromAppSettings(&keys)) {
        fprintf(stderr, "operator-sim: envelope_key or envelope_counter is malformed\n");
        return false;
    }
    server_.reset(new ApiServer(keys));
    server_->setReplyMode(mode_);
    server_->setReplyDelayMs(delayMs_);
    server_->logon().setServerTime(serverTime_);
    server_->logon().setVariant(variant);
    // A server that could not start is dropped at once, so that describe() prints no address for
    // it and command() does not act on it.
    if (!server_->start(bind_, port_)) {
        server_.reset();
        return false;
    }
    // The links are built only now because baseUrl() contains the port the HTTP server reports,
    // and with api-port 0 that is not known from the options.
    std::string urls;
    // Each turn takes the piece up to the next comma or the end. For "/a,/b" (size 5) the pieces
    // start at 0 and 3, then start becomes 6 and the loop ends. An empty option gives one empty
    // piece and so an empty list.
    for (size_t start = 0; start <= upgradeUrls_.size();) {
        size_t comma = upgradeUrls_.find(',', start);
        if (comma == std::string::npos) comma = upgradeUrls_.size();
        std::string url = upgradeUrls_.substr(start, comma - start);
        if (!url.empty() && url[0] == '/') url = server_->baseUrl() + url;
        urls += (urls.empty() ? "" : ",") + url;
        start = comma + 1;
    }
    server_->logon().setUpgradeUrls(urls);
    return true;
}

void ApiModule::stop() {
    // The server object stays until the module goes: the guide module
    // still reads its logon (server time, channels) until it stops too.
    if (server_) server_->stop();
}

void ApiModule::describe(FILE* out) const {
    if (server_) fprintf(out, "api %s\n", server_->baseUrl().c_str());
}

// True means the verb belongs to this module, even when its argument was bad and only the accepted
// values were printed; the server then keeps its setting. Only the first space splits the line, so
// a server time keeps the space between its date and its hour.
bool ApiModule::command(const std::string& line) {
    if (!server_) return false;
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "logos") {
        SimLogos::Variant variant;
        if (!SimLogos::variantFromName(arg, &variant)) {
            printf("logos: variants are %s\n", SimLogos::variantNames().c_str());
            return true;
        }
        server_->logos().setVariant(variant);
        printf("logos: answers now %s\n", arg.c_str());
        return true;
    }
    if (verb == "logon") {
        SimLogon::Variant variant;
        if (!SimLogon::variantFromName(arg, &variant)) {
            printf("logon: variants are %s\n", SimLogon::variantNames().c_str());
            return true;
        }
        server_->logon().setVariant(variant);
        printf("logon: answers now %s\n", arg.c_str());
        return true;
    }
    if (verb == "api-mode") {
        int mode = 0;
        if (!SimEnvelope::modeFromText(arg, &mode)) {
            printf("api-mode: 0 to 3\n");
            return true;
        }
        server_->setReplyMode(mode);
        printf("api: envelope mode %d\n", mode);
        return true;
    }
    if (verb == "devices") {
        printf("api: logons from %zu devices\n", server_->deviceCount());
        return true;
    }
    if (verb == "server-time") {
        server_->logon().setServerTime(arg == "now" ? std::string() : arg);
        // The time is read back from the logon instead of echoing the argument, so the line shows
        // what is in force.
        printf("api: server time %s\n", server_->logon().serverTimeNow().c_str());
        return true;
    }
    return false;
}

void ApiModule::describeCommands(FILE* out) const {
    fprintf(out, "logon %s: how the logon is answered\n", SimLogon::variantNames().c_str());
    fprintf(out, "logos %s: how channel logos are answered\n", SimLogos::variantNames().c_str());
    fprintf(out, "api-mode 0|1|2|3: envelope mode of API replies\n");
    fprintf(out, "server-time \"yyyy-MM-dd HH:mm:ss\"|now: the server time of logon answers\n");
    fprintf(out, "devices: how many device ids logged on so far\n");
}
