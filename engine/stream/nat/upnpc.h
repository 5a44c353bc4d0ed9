// Upnpc: the engine's UPnP client. It finds the home router with SSDP
// (SsdpClient), fetches and parses its device description, and asks its
// connection service to forward a UDP port to the engine's socket
// (AddPortMapping with a candidate external port: the internal port + 1,
// then the next one every 5 s while the router refuses). Once described it
// also walks the router's mappings (GetGenericPortMappingEntry) and deletes
// the ones an earlier run of this engine left (description
// "livestream-upnpc", our address, UDP), all but the current candidate.
// The mapped port goes into the tracker REPORT and the UPnP CONNECT.
//
// Safety: the description is fetched only from the host that answered the
// search (SsdpClient), is read up to 64 KiB within the
// upnpExchangeTimeoutMs setting (else discovery starts again), and its
// control URL must be on the description's own host and port; each pass
// walks at most the upnpWalkMaxEntries setting's number of mappings (a
// router may list mappings without end); the mapping is deleted again when
// the engine stops (onUninit, best effort).
//
// Threads: engine thread only.
#ifndef TAVIK_UPNPC_H
#define TAVIK_UPNPC_H

#include <stdint.h>

#include <string>

#include "httpcallback.h"
#include "igdservice.h"
#include "linklist.h"
#include "serviceinterface.h"
#include "upnpccommand.h"

class HttpRequest;
class SsdpClient;
class TiXmlElement;

class Upnpc : public ServiceInterface, public HttpCallback {
public:
    enum { TIMER_DISCOVER = 1, TIMER_RETRY_MAP = 2, TIMER_DESCRIPTION = 3 };
    static const int kDiscoverMs = 1000;
    static const int kRetryMapMs = 5000;
    static const int kMaxOwnMappings = 30;
    static const int kMaxDescription = 64 * 1024;
    static const int kStopDeleteMs = 1500;
    static const char* const kDescription;

    explicit Upnpc(EventLooper* worker);
    ~Upnpc() override;

    bool onInit() override;
    void onUninit() override;
    void onTimer(int id) override;

    // Asks for a mapping of `port` (the engine's UDP socket) for
    // `protocol` ("UDP"); sent as soon as the router is described.
    void mapPort(uint16_t port, const char* protocol);
    // The mapped external port; 0 while none. mappedPort does not log.
    uint16_t getExtUpnpPort() const;
    uint16_t mappedPort() const { return m_mappedPort; }

    // A search answer's LOCATION: fetches the description.
    void startGetIGDdsp(const char* location);
    bool onHttpEvent(HttpRequest* req, int event) override;
    void onCommandDone(UpnpcCommand* command, bool ok, const UpnpMappingEntry* result);

    // Parses a description fetched from `location` into the three service
    // records; true when a connection service with a control URL on the
    // description's host and port is known.
    bool parseDescription(const std::string& text, const std::string& location);
    // An absolute URL for `text` of a description at `location` with URL
    // base `base` (may be empty).
    static std::string makeUrl(const std::string& base, const std::string& location, const char* text);
    // The candidate after a refused one.
    static uint16_t nextCandidate(uint16_t candidate, uint16_t internalPort);

    const IGDService& commonService() const { return m_common; }
    const IGDService& connectionService() const { return m_connection; }
    const IGDService& secondConnectionService() const { return m_connection2; }
    uint16_t candidatePort() const { return m_candidate; }
    bool isDescribed() const { return m_described; }
    // Mapping entries asked for in the current pass.
    int walkedEntries() const { return m_walked; }
    SsdpClient* ssdpClient() { return m_ssdp; }

private:
    void parseIGDDsp();
    void parseIGDDevice(const std::string& base, TiXmlElement* device);
    void sendAddPortMapping();
    void queryNextMapping();
    void deleteNextMapping();
    void retryDiscovery();
    UpnpcCommand* newCommand();
    void deleteCommands();

    SsdpClient* m_ssdp;
    HttpRequest* m_descRequest;
    std::string m_descText;
    std::string m_location;
    IGDService m_common;
    IGDService m_connection;
    IGDService m_connection2;
    LinkList<LinkNode<UpnpcCommand> > m_commands;
    uint16_t m_internalPort;
    char m_protocol[8];
    uint16_t m_mappedPort;
    uint16_t m_candidate;
    bool m_described;
    bool m_mapRequested;
    uint16_t m_ownMappings[kMaxOwnMappings];
    int m_ownCount;
    int m_deleteIndex;
    int m_queryIndex;
    int m_walked;  // entries asked for in this pass
};

#endif
