/*
 * Runs as a chain of callbacks on the looper: a search answer starts the description fetch, the
 * complete body is parsed, and the control URL found there feeds the commands. Two strands then
 * run side by side. One asks for the mapping and tries again on a timer; the other lists the
 * router's entries and, once the list ends, deletes the stale ones one at a time. A finished
 * command reports through onCommandDone, which frees it and picks the next step of its strand. The
 * strands share the control URL and m_candidate, the port the deletions must leave alone.
 */
#include "upnpc.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "enginesettings.h"
#include "httprequest.h"
#include "logger.h"
#include "ls.h"
#include "ssdpclient.h"
#include "xmldocument.h"

const char* const Upnpc::kDescription = "livestream-upnpc";

namespace {

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// "host:port" of an http URL, the host in lower case and the port given
// or 80; empty when the URL is not http.
std::string hostPortOf(const std::string& url) {
    if (strncasecmp(url.c_str(), "http://", 7) != 0) return std::string();
    std::string rest = url.substr(7);
    // Without a slash find gives npos, and substr then keeps the whole rest; the colon search
    // below relies on the same rule.
    rest = rest.substr(0, rest.find('/'));
    size_t colon = rest.find(':');
    std::string host = rest.substr(0, colon);
    for (char& c : host) c = (char)tolower((unsigned char)c);
    // An absent port is written out as 80, so the host "Router" alone equals "router:80". Ports
    // are compared as text, and an empty one after the colon makes the whole result empty.
    std::string port = colon == std::string::npos ? "80" : rest.substr(colon + 1);
    if (host.empty() || port.empty()) return std::string();
    return host + ":" + port;
}

// A decimal port 1-65535; 0 otherwise.
uint16_t portFromText(const char* text) {
    // Five characters at most keep strtol far from overflow; the range check at the end still has
    // to turn away 65536 to 99999.
    if (text == nullptr || *text == '\0' || strlen(text) > 5) return 0;
    // strtol alone would accept leading blanks, a sign or trailing letters, so each character must
    // be a digit.
    for (const char* p = text; *p != '\0'; p++)
        if (!isdigit((unsigned char)*p)) return 0;
    long v = strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535 ? (uint16_t)v : 0;
}

}  // namespace

Upnpc::Upnpc(EventLooper* worker)
    : ServiceInterface(worker),
      m_ssdp(nullptr),
      m_descRequest(nullptr),
      m_internalPort(0),
      m_mappedPort(0),
      m_candidate(0),
      m_described(false),
      m_mapRequested(false),
      m_ownCount(0),
      m_deleteIndex(0),
      m_queryIndex(0),
      m_walked(0) {
    snprintf(m_protocol, sizeof(m_protocol), "UDP");
    memset(m_ownMappings, 0, sizeof(m_ownMappings));
}

Upnpc::~Upnpc() {
    delete m_ssdp;
    delete m_descRequest;
    deleteCommands();
}

bool Upnpc::onInit() {
    // A repeated onInit replaces the search client. The port asked for with mapPort is kept, so
    // the request is sent once a description has been parsed.
    delete m_ssdp;
    m_ssdp = new SsdpClient(m_looper, this);
    m_ssdp->start();
    return true;
}

// Requests and timers go first, so no callback can start new work; the blocking delete comes last
// because it needs only the stored control URL, port and protocol.
void Upnpc::onUninit() {
    delete m_ssdp;
    m_ssdp = nullptr;
    delete m_descRequest;
    m_descRequest = nullptr;
    deleteCommands();
    killTimer(TIMER_DISCOVER);
    killTimer(TIMER_RETRY_MAP);
    killTimer(TIMER_DESCRIPTION);
    // A stopped engine leaves no forwarded port behind it.
    if (m_mappedPort != 0 && !m_connection.controlUrl.empty()) {
        // The queued commands have just been dropped and would need the looper to finish, so this
        // call blocks instead, for at most kStopDeleteMs.
        bool ok = UpnpcCommand::deleteMappingNow(m_connection.controlUrl, m_mappedPort, m_protocol, kStopDeleteMs);
        LOGD("delete mapping %d on stop: %s", m_mappedPort, ok ? "ok" : "failed");
        // Cleared whatever the outcome, so a second onUninit does not ask again.
        m_mappedPort = 0;
    }
}

// Drops commands without a call to onCommandDone. The list node lies inside the command, so it
// must be unlinked before the delete.
void Upnpc::deleteCommands() {
    while (LinkNode<UpnpcCommand>* n = m_commands.getHead()) {
        m_commands.remove(n);
        delete n->owner;
    }
}

// For port 5000 the first candidate is 5001. Before the router is described only the wish is
// stored, and parseIGDDsp sends it later.
void Upnpc::mapPort(uint16_t port, const char* protocol) {
    m_internalPort = port;
    // port + 1, never 0.
    m_candidate = nextCandidate(port, port);
    // m_protocol holds seven characters and the terminator; a longer name is cut.
    snprintf(m_protocol, sizeof(m_protocol), "%s", protocol != nullptr ? protocol : "UDP");
    m_mapRequested = true;
    if (m_described) sendAddPortMapping();
}

uint16_t Upnpc::getExtUpnpPort() const {
    LOGD("extUpnpPort %d", m_mappedPort);
    return m_mappedPort;
}

uint16_t Upnpc::nextCandidate(uint16_t candidate, uint16_t internalPort) {
    // Past 65535 the count goes on at 1024; the internal port is passed.
    uint16_t c = (uint16_t)(candidate + 1);
    // The 16-bit sum wraps from 65535 to 0, and 0 is no usable port, so 1024 follows.
    if (c == 0) c = 1024;
    if (c == internalPort) c = (uint16_t)(c + 1);
    return c;
}

// ---- discovery and description ----

void Upnpc::startGetIGDdsp(const char* location) {
    LOGD("%s", location);
    // A new answer abandons a fetch still under way, together with the text gathered so far.
    delete m_descRequest;
    m_descRequest = new HttpRequest(m_looper);
    m_descText.clear();
    if (!m_descRequest->prepareGet(location, 0, 0)) {
        retryDiscovery();
        return;
    }
    m_descRequest->setCallback(this);
    // Kept because relative control URLs are completed from it and the control URL's host is
    // compared with it.
    m_location = location;
    if (!m_descRequest->send()) {
        retryDiscovery();
        return;
    }
    // However slowly the router sends it, the description comes within
    // this time or not at all.
    int deadline = engineSettings().upnpExchangeTimeoutMs;
    // A setting of zero or below still arms the timer, with 1 ms.
    setTimer(TIMER_DESCRIPTION, deadline > 0 ? deadline : 1);
}

// The common way back after a failed fetch or an unreadable description: everything of that fetch
// is dropped and a new search goes out after kDiscoverMs. It may be called from within the
// request's own event, so the caller must not use the request afterwards.
void Upnpc::retryDiscovery() {
    killTimer(TIMER_DESCRIPTION);
    m_descText.clear();
    delete m_descRequest;
    m_descRequest = nullptr;
    setTimer(TIMER_DISCOVER, kDiscoverMs);
}

void Upnpc::onTimer(int id) {
    if (id == TIMER_DISCOVER) {
        // Stopped by hand in each branch, so that one setTimer leads to one action.
        killTimer(TIMER_DISCOVER);
        if (m_ssdp != nullptr) m_ssdp->sendSearch();
    } else if (id == TIMER_RETRY_MAP) {
        killTimer(TIMER_RETRY_MAP);
        sendAddPortMapping();
    } else if (id == TIMER_DESCRIPTION) {
        LOGI("description not fetched within %d ms", engineSettings().upnpExchangeTimeoutMs);
        retryDiscovery();
    }
}

// Returns true only while the request is still alive; each path that deletes it returns false.
bool Upnpc::onHttpEvent(HttpRequest* req, int event) {
    if (req != m_descRequest) return false;
    switch (event) {
        case HTTP_EVENT_ERROR:
            retryDiscovery();
            return false;
        case HTTP_EVENT_HEADER:
            if (req->getStatusCode() != 200) {
                retryDiscovery();
                return false;
            }
            // Refuses an oversized body by its announced length before reading it. The limit in
            // the data branch is still needed, as the length may be absent or wrong.
            if (req->getContentLength() > kMaxDescription) {
                LOGI("description of %lld bytes refused", (long long)req->getContentLength());
                retryDiscovery();
                return false;
            }
            return true;
        case HTTP_EVENT_DATA:
            if (!appendHttpBody(req, &m_descText, kMaxDescription)) {
                LOGI("description unreadable or longer than %d bytes", kMaxDescription);
                retryDiscovery();
                return false;
            }
            return true;
        case HTTP_EVENT_CLOSED:
        case HTTP_EVENT_COMPLETE:
            // A closed connection counts as the end of the body. The text stays in m_descText, so
            // the request can go before the parsing starts new ones.
            killTimer(TIMER_DESCRIPTION);
            delete m_descRequest;
            m_descRequest = nullptr;
            parseIGDDsp();
            return false;
        default:
            return true;
    }
}

void Upnpc::parseIGDDsp() {
    XmlDocument doc;
    if (!doc.load(m_descText.c_str())) {
        LOGI("load xml err!");
        LOGI("parse igd desc err!");
        retryDiscovery();
        return;
    }
    // Unreadable XML and a missing device element lead to a new search; parseDescription below
    // loads the text again to fill the records.
    if (XmlDocument::find(doc.getRoot(), "device") == nullptr) {
        LOGI("parse igd desc err!");
        retryDiscovery();
        return;
    }
    if (!parseDescription(m_descText, m_location)) return;
    m_described = true;
    if (m_mapRequested) sendAddPortMapping();
    // A new pass walks the mappings from the first.
    m_queryIndex = 0;
    m_walked = 0;
    m_ownCount = 0;
    m_deleteIndex = 0;
    queryNextMapping();
}

bool Upnpc::parseDescription(const std::string& text, const std::string& location) {
    // Old records are cleared first: parseIGDDevice takes a non-empty serviceType to mean that the
    // first connection record is taken.
    m_common.clear();
    m_connection.clear();
    m_connection2.clear();
    m_location = location;
    XmlDocument doc;
    if (!doc.load(text.c_str())) return false;
    const char* urlBase = XmlDocument::getText(XmlDocument::find(doc.getRoot(), "URLBase"));
    TiXmlElement* device = XmlDocument::find(doc.getRoot(), "device");
    if (device == nullptr) return false;
    parseIGDDevice(urlBase != nullptr ? urlBase : "", device);
    if (m_connection.controlUrl.empty()) {
        LOGI("no connection service in the router's description");
        return false;
    }
    // The commands go only where the description came from.
    if (hostPortOf(m_connection.controlUrl) != hostPortOf(location)) {
        LOGI("control url %s not on the description's host, ignored", m_connection.controlUrl.c_str());
        m_connection.controlUrl.clear();
        return false;
    }
    return true;
}

// Handles the device's own services, then calls itself for each nested device, because a gateway
// description usually keeps its connection service some levels down.
void Upnpc::parseIGDDevice(const std::string& base, TiXmlElement* device) {
    TiXmlElement* list = XmlDocument::find(device, "serviceList");
    for (TiXmlNode* s = list != nullptr ? list->FirstChild("service") : nullptr; s != nullptr;
         s = XmlDocument::nextSibling(s, "service")) {
        TiXmlElement* service = s->ToElement();
        const char* type = XmlDocument::getText(XmlDocument::find(service, "serviceType"));
        if (type == nullptr) continue;
        IGDService* record = nullptr;
        // The prefixes end before the version number, so any version of these services matches.
        if (startsWith(type, "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:")) {
            record = &m_common;
        } else if (startsWith(type, "urn:schemas-upnp-org:service:WANIPConnection:") ||
                   startsWith(type, "urn:schemas-upnp-org:service:WANPPPConnection:")) {
            // The first connection service found fills m_connection, the one that commands use;
            // later ones go to m_connection2, the last overwriting those before.
            record = m_connection.serviceType.empty() ? &m_connection : &m_connection2;
        }
        if (record == nullptr) continue;
        record->serviceType = type;
        const char* control = XmlDocument::getText(XmlDocument::find(service, "controlURL"));
        if (control != nullptr) {
            record->controlUrl = makeUrl(base, m_location, control);
            LOGD("%s", record->controlUrl.c_str());
        }
        const char* event = XmlDocument::getText(XmlDocument::find(service, "eventSubURL"));
        if (event != nullptr) {
            record->eventUrl = makeUrl(base, m_location, event);
            record->eventUrl2 = record->eventUrl;
        }
    }
    TiXmlElement* devices = XmlDocument::find(device, "deviceList");
    for (TiXmlNode* d = devices != nullptr ? devices->FirstChild("device") : nullptr; d != nullptr;
         d = XmlDocument::nextSibling(d, "device")) {
        if (d->ToElement() != nullptr) parseIGDDevice(base, d->ToElement());
    }
}

std::string Upnpc::makeUrl(const std::string& base, const std::string& location, const char* text) {
    if (startsWith(text, "http://")) return text;
    std::string prefix = base.empty() ? location : base;
    if (prefix.size() > 7) {
        size_t slash = prefix.find('/', 7);
        if (slash != std::string::npos) prefix.resize(slash);
    }
    if (text[0] != '/') prefix += '/';
    return prefix + text;
}

// ---- commands ----

UpnpcCommand* Upnpc::newCommand() {
    UpnpcCommand* c = new UpnpcCommand(m_looper, this);
    m_commands.addTail(&c->link);
    return c;
}

void Upnpc::sendAddPortMapping() {
    char client[16];
    snprintf(client, sizeof(client), "%s", int2addr(getLocalIp()));
    // Lease 0 asks for a mapping without an expiry time, which is why onUninit and the walk have
    // to remove it. If the request cannot be started, the command has already reported and been
    // deleted when this call returns.
    newCommand()->addPortMapping(m_connection.controlUrl, m_candidate, m_internalPort, client, m_protocol,
                                 kDescription, 0);
}

void Upnpc::queryNextMapping() {
    // This check keeps the write to m_ownMappings in onCommandDone within the array. A full array
    // ends the walk and the deletions begin.
    if (m_ownCount >= kMaxOwnMappings) {
        deleteNextMapping();
        return;
    }
    if (m_walked >= engineSettings().upnpWalkMaxEntries) {
        LOGI("mapping walk stopped after %d entries", m_walked);
        deleteNextMapping();
        return;
    }
    m_walked++;
    newCommand()->getGenericPortMappingEntry(m_connection.controlUrl, m_queryIndex);
}

// Runs only after the walk, since a router may renumber its entries when one is removed. With
// ports 5001 and 5002 found and candidate 5001, only 5002 is deleted.
void Upnpc::deleteNextMapping() {
    while (m_deleteIndex < m_ownCount) {
        // The index moves on before the request is sent, so a failed delete is passed over and not
        // repeated.
        uint16_t port = m_ownMappings[m_deleteIndex++];
        if (port == m_candidate) continue;
        LOGD("delete stale mapping %d", port);
        newCommand()->deletePortMapping(m_connection.controlUrl, port, "UDP");
        return;
    }
}

void Upnpc::onCommandDone(UpnpcCommand* command, bool ok, const UpnpMappingEntry* result) {
    m_commands.remove(&command->link);
    // The type must be read before the delete. The result may be used after it, because it points
    // to a local of dealSoapRsp and not into the command.
    int type = command->type();
    // The command's request is over: it goes before anything new starts.
    delete command;
    switch (type) {
        case UpnpcCommand::CMD_ADD:
            if (ok) {
                m_mappedPort = m_candidate;
                LOGD("mapped external port %d to %d", m_mappedPort, m_internalPort);
            } else {
                // Any failure counts as a refusal, a time-out too. For internal port 5000 the
                // tries are 5001, 5002 and so on, kRetryMapMs apart.
                m_candidate = nextCandidate(m_candidate, m_internalPort);
                LOGD("mapping refused, next candidate %d", m_candidate);
                setTimer(TIMER_RETRY_MAP, kRetryMapMs);
            }
            break;
        case UpnpcCommand::CMD_DELETE:
            deleteNextMapping();
            break;
        case UpnpcCommand::CMD_GET_ENTRY: {
            // Routers answer an index past their last entry with an error, so a failure is the
            // normal end of the walk.
            if (!ok || result == nullptr) {
                deleteNextMapping();
                break;
            }
            char own[16];
            snprintf(own, sizeof(own), "%s", int2addr(getLocalIp()));
            uint16_t port = portFromText(result->extPort);
            // Protocol, description and client address must all match; otherwise the entry belongs
            // to another program or host and stays.
            if (strcasecmp(result->protocol, "udp") == 0 && strcmp(result->description, kDescription) == 0 &&
                strcmp(result->client, own) == 0 && port != 0) {
                m_ownMappings[m_ownCount++] = port;
            }
            m_queryIndex++;
            queryNextMapping();
            break;
        }
        default:
            break;
    }
}
