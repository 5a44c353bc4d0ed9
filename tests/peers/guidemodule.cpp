/*
 * Runs the guide-file server from its options and lets console lines switch its variant and
 * envelope mode. The constructor copies the options, start() checks them and configures the server
 * before starting it, and m_server then exists until stop(). While it is null, describe() prints
 * nothing and command() refuses the line. If m_logon is set before start(), the guide files take
 * their time and channels from that logon.
 */
#include "guidemodule.h"

#include "guideserver.h"
#include "simenvelope.h"
#include "simlogon.h"
#include "simoptions.h"

// The numeric defaults appear again as fallbacks in the constructor; keep the two in step.
void GuideModule::addOptions(SimOptions& o) {
    o.add("guide-port", "8659", "guide-file server port (0: any free port)");
    o.add("guide-mode", "1", "envelope mode of guide files, 0 to 3");
    o.add("guide-days", "3", "days each guide file covers, from its own date");
    o.add("guide", "ok", "how guide files are answered: " + GuideServer::variantNames());
    o.add("guide-trickle-ms", "500", "ms between two bytes of a trickled guide file");
}

GuideModule::GuideModule(const SimOptions& o)
    : m_bind(o.get("bind")),
      m_port((int)o.getInt("guide-port", 8659)),
      m_mode((int)o.getInt("guide-mode", 1)),
      m_days((int)o.getInt("guide-days", 3)),
      m_variant(o.get("guide")),
      m_trickleMs((int)o.getInt("guide-trickle-ms", 500)),
      m_logon(nullptr) {}

GuideModule::~GuideModule() {
    stop();
}

bool GuideModule::start(SimLoop& loop) {
    (void)loop;
    GuideServer::Variant variant;
    // The variant name is parsed last in the chain, so variant is filled in only when the numbers
    // have passed, and it is used only after the whole check succeeds.
    if (m_port < 0 || m_port > 65535 || m_mode < 0 || m_mode > 3 || m_days < 1 || m_days > 31 ||
        m_trickleMs < 1 || m_trickleMs > 60000 || !GuideServer::variantFromName(m_variant, &variant)) {
        fprintf(
            stderr,
            "operator-sim: bad --guide, --guide-port, --guide-mode, --guide-days or --guide-trickle-ms\n");
        return false;
    }
    // The envelope key and counter are shared with the client, as the API
    // server's are.
    SimEnvelope::Keys keys;
    if (!SimEnvelope::keysFromAppSettings(&keys)) {
        fprintf(stderr, "operator-sim: envelope_key or envelope_counter is malformed\n");
        return false;
    }
    m_server.reset(new GuideServer(keys));
    m_server->setReplyMode(m_mode);
    m_server->setDaysPerFile(m_days);
    m_server->setVariant(variant);
    m_server->setTrickleMs(m_trickleMs);
    // Without a logon the server keeps its own time and channels. With one, the time is asked for
    // at each call but the channel ids are handed over once, here. The pointer is borrowed, so the
    // logon must live until this module has stopped.
    if (m_logon != nullptr) {
        SimLogon* logon = m_logon;
        m_server->setServerTimeSource([logon] { return logon->serverTimeNow(); });
        m_server->setChannelIds(logon->channelIds());
    }
    if (!m_server->start(m_bind, m_port)) {
        m_server.reset();
        return false;
    }
    return true;
}

// Destroying the server also drops the time source that points at the logon. A second call, such
// as the destructor's, finds m_server null and does nothing.
void GuideModule::stop() {
    if (m_server) m_server->stop();
    m_server.reset();
}

void GuideModule::describe(FILE* out) const {
    if (m_server) fprintf(out, "guide %s\n", m_server->baseUrl().c_str());
}

// True means the verb was recognised, even if its argument was refused. For "guide-mode 2" the
// space is at 10, giving the verb "guide-mode" and the argument "2"; without a space the argument
// is empty.
bool GuideModule::command(const std::string& line) {
    if (!m_server) return false;
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "guide") {
        GuideServer::Variant variant;
        if (!GuideServer::variantFromName(arg, &variant)) {
            printf("guide: variants are %s\n", GuideServer::variantNames().c_str());
            return true;
        }
        m_server->setVariant(variant);
        printf("guide: files now %s\n", arg.c_str());
        return true;
    }
    if (verb == "guide-mode") {
        int mode = 0;
        // The text goes into a local first, so a refused mode leaves the server's own unchanged.
        if (!SimEnvelope::modeFromText(arg, &mode)) {
            printf("guide-mode: 0 to 3\n");
            return true;
        }
        m_server->setReplyMode(mode);
        printf("guide: envelope mode %d\n", mode);
        return true;
    }
    return false;
}

void GuideModule::describeCommands(FILE* out) const {
    fprintf(out, "guide %s: how guide files are answered\n", GuideServer::variantNames().c_str());
    fprintf(out, "guide-mode 0|1|2|3: envelope mode of guide files\n");
}
