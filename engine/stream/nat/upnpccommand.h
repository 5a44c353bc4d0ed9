// UpnpcCommand: one SOAP request of the UPnP client to the router's
// connection service (AddPortMapping, DeletePortMapping or
// GetGenericPortMappingEntry), ended by the upnpExchangeTimeoutMs setting
// (8 s) whether or not the router is still sending. The outcome goes to
// the owning Upnpc's onCommandDone, which deletes the command.
//
// A reply is read up to 16 KiB; a longer one fails the command.
//
// Threads: engine thread only (deleteMappingNow blocks its caller, for the
// engine's last moments only).
#ifndef TAVIK_UPNPCCOMMAND_H
#define TAVIK_UPNPCCOMMAND_H

#include <stdint.h>

#include <string>

#include "httpcallback.h"
#include "linklist.h"
#include "serviceinterface.h"

class HttpRequest;
class Upnpc;

// One SOAP argument: <name>value</name>.
struct UpnpArg {
    const char* name;
    const char* value;
};

// A GetGenericPortMappingEntry answer.
struct UpnpMappingEntry {
    char extPort[32];
    char protocol[32];
    char client[32];
    char description[64];
};

// Appends the body bytes `req` has ready to `text`, in pieces of 1024;
// false on a read error or when `text` would grow past `cap` bytes.
bool appendHttpBody(HttpRequest* req, std::string* text, size_t cap);

class UpnpcCommand : public ServiceInterface, public HttpCallback {
public:
    enum { CMD_NONE = 0, CMD_ADD = 2, CMD_DELETE = 3, CMD_GET_ENTRY = 4 };
    enum { TIMER_TIMEOUT = 1 };
    static const int kMaxReply = 16 * 1024;
    static const char* const kServiceType;

    UpnpcCommand(EventLooper* looper, Upnpc* owner);
    ~UpnpcCommand() override;

    // Each sets the type and sends; when sending fails the owner's
    // onCommandDone(this, false, null) runs at once (and deletes this).
    void addPortMapping(const std::string& controlUrl, uint16_t extPort, uint16_t intPort, const char* client,
                        const char* protocol, const char* description, unsigned lease);
    void deletePortMapping(const std::string& controlUrl, uint16_t extPort, const char* protocol);
    void getGenericPortMappingEntry(const std::string& controlUrl, int index);

    // 0, or -1 when the request could not be sent.
    int startSoapRequest(const std::string& controlUrl, const char* serviceType, const char* action,
                         const UpnpArg* args, int count);

    bool onHttpEvent(HttpRequest* req, int event) override;
    void onTimer(int id) override;

    int type() const { return m_type; }

    // The SOAP body of `action` with its arguments.
    static std::string soapBody(const char* serviceType, const char* action, const UpnpArg* args, int count);
    // Deletes one mapping with a blocking exchange of at most about
    // timeoutMs (for the engine's stop, when the loop no longer runs).
    // True when the router answered 200. The control URL's host must be a
    // dotted IPv4 address.
    static bool deleteMappingNow(const std::string& controlUrl, uint16_t extPort, const char* protocol,
                                 int timeoutMs);

    LinkNode<UpnpcCommand> link;  // the owner's list of commands in flight

private:
    void finish(bool ok, const UpnpMappingEntry* entry);
    void dealSoapRsp();

    Upnpc* m_owner;
    int m_type;
    HttpRequest* m_request;
    std::string m_reply;
    std::string m_body;
    bool m_tooLong;
};

#endif
