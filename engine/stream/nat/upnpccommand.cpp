/*
 * Sends one SOAP request to the router's control URL and turns the outcome into a single call of
 * Upnpc::onCommandDone. The three action methods set the type and go through startSoapRequest;
 * HTTP events gather the reply in m_reply, dealSoapRsp reads it, and finish is the way out for
 * success, failure and time-out alike. The owner deletes the command inside finish, so nothing may
 * touch the object afterwards, and a command serves one request. deleteMappingNow stands apart: a
 * blocking exchange on its own socket that needs neither looper nor object.
 */
#include "upnpccommand.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "enginesettings.h"
#include "httprequest.h"
#include "logger.h"
#include "ls.h"
#include "upnpc.h"
#include "xmldocument.h"

const char* const UpnpcCommand::kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

namespace {

const char* const kUserAgent = "livestreamer-upnpc";
const int kReadPiece = 1024;

// Copies the text of `path` below `body` into out (size bytes, cut to fit);
// false when the element or its text is missing.
bool copyField(TiXmlElement* body, const char* path, char* out, size_t size) {
    const char* text = XmlDocument::getText(XmlDocument::find(body, path));
    if (text == nullptr) return false;
    snprintf(out, size, "%s", text);
    return true;
}

// The monotonic clock keeps deadlines right when the system time is changed. For example, 2 s and
// 500000000 ns give 2500.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` on fd until deadline; false on time-out or error.
bool waitFd(int fd, short events, int64_t deadline) {
    for (;;) {
        // Worked out anew on each round, so an interrupted poll does not lengthen the wait.
        int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, (int)left);
        // Also true when poll reports only an error or a hang-up; the caller's next socket call
        // then brings the error to light.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// Reads pieces until one comes back short, which means that no more is waiting. The cap is checked
// before the append: with 65000 bytes held and a cap of 65536, a full piece of 1024 is refused.
// After false the text may hold part of the body.
bool appendHttpBody(HttpRequest* req, std::string* text, size_t cap) {
    char piece[kReadPiece];
    for (;;) {
        int n = req->readData(piece, kReadPiece);
        // The negative result must be tested first, as the cast would turn it into a huge size.
        if (n < 0 || text->size() + (size_t)n > cap) return false;
        text->append(piece, (size_t)n);
        if (n < kReadPiece) return true;
    }
}

UpnpcCommand::UpnpcCommand(EventLooper* looper, Upnpc* owner)
    : ServiceInterface(looper), link(this), m_owner(owner), m_type(CMD_NONE), m_request(nullptr), m_tooLong(false) {}

// Deletes the request without telling the owner, which is what deleteCommands needs on shutdown.
UpnpcCommand::~UpnpcCommand() { delete m_request; }

void UpnpcCommand::addPortMapping(const std::string& controlUrl, uint16_t extPort, uint16_t intPort, const char* client,
                                  const char* protocol, const char* description, unsigned lease) {
    m_type = CMD_ADD;
    char ext[8], in[8], leaseText[16];
    snprintf(ext, sizeof(ext), "%hu", extPort);
    snprintf(in, sizeof(in), "%hu", intPort);
    snprintf(leaseText, sizeof(leaseText), "%u", lease);
    // The array points into the local buffers above. That is enough, because startSoapRequest
    // copies everything into m_body before it returns. The count passed below must match the
    // number of entries.
    const UpnpArg args[] = {
        {"NewRemoteHost", ""},          {"NewExternalPort", ext}, {"NewProtocol", protocol},
        {"NewInternalPort", in},        {"NewInternalClient", client}, {"NewEnabled", "1"},
        {"NewPortMappingDescription", description}, {"NewLeaseDuration", leaseText},
    };
    // A request that cannot be started is reported at once, from inside this call, so the caller
    // must not use the command afterwards.
    if (startSoapRequest(controlUrl, kServiceType, "AddPortMapping", args, 8) != 0) finish(false, nullptr);
}

void UpnpcCommand::deletePortMapping(const std::string& controlUrl, uint16_t extPort, const char* protocol) {
    m_type = CMD_DELETE;
    char ext[8];
    snprintf(ext, sizeof(ext), "%hu", extPort);
    const UpnpArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", ext}, {"NewProtocol", protocol}};
    if (startSoapRequest(controlUrl, kServiceType, "DeletePortMapping", args, 3) != 0) finish(false, nullptr);
}

void UpnpcCommand::getGenericPortMappingEntry(const std::string& controlUrl, int index) {
    m_type = CMD_GET_ENTRY;
    char text[16];
    snprintf(text, sizeof(text), "%d", index);
    const UpnpArg args[] = {{"NewPortMappingIndex", text}};
    if (startSoapRequest(controlUrl, kServiceType, "GetGenericPortMappingEntry", args, 1) != 0) finish(false, nullptr);
}

// Names and values go in unchanged, so callers must pass text without XML markup characters.
// Arguments appear in the order of the array.
std::string UpnpcCommand::soapBody(const char* serviceType, const char* action, const UpnpArg* args, int count) {
    std::string argText;
    for (int i = 0; i < count; i++) {
        argText += '<';
        argText += args[i].name;
        argText += '>';
        argText += args[i].value;
        argText += "</";
        argText += args[i].name;
        argText += '>';
    }
    std::string body =
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
    body += action;
    body += " xmlns:u=\"";
    body += serviceType;
    body += "\">";
    body += argText;
    body += "</u:";
    body += action;
    body += "></s:Body></s:Envelope>\r\n";
    return body;
}

int UpnpcCommand::startSoapRequest(const std::string& controlUrl, const char* serviceType, const char* action,
                                   const UpnpArg* args, int count) {
    // Kept in a member, so the data pointer given to preparePost stays valid while the request
    // runs.
    m_body = soapBody(serviceType, action, args, count);
    m_reply.clear();
    m_tooLong = false;
    delete m_request;
    m_request = new HttpRequest(m_looper);
    m_request->setCallback(this);
    // The header value is the service type, a # and the action, with the double quotes as part of
    // the value.
    std::string soapAction = std::string("\"") + serviceType + "#" + action + "\"";
    // The chain stops at the first step that fails, so send is reached only with the body and all
    // headers in place.
    bool ok = m_request->preparePost(controlUrl.c_str(), m_body.data(), (int)m_body.size()) &&
              m_request->addHeader("User-Agent", kUserAgent) && m_request->addHeader("SOAPAction", soapAction.c_str()) &&
              m_request->addHeader("Content-Type", "text/xml") &&
              m_request->addIntHeader("Content-Length", (int)m_body.size()) && m_request->send();
    if (!ok) {
        delete m_request;
        m_request = nullptr;
        return -1;
    }
    int deadline = engineSettings().upnpExchangeTimeoutMs;
    // One timer covers the whole exchange, however the reply is split up; a setting of zero or
    // below becomes 1 ms.
    setTimer(TIMER_TIMEOUT, deadline > 0 ? deadline : 1);
    return 0;
}

// Timer and request are gone before the owner is told, since the owner may start the next command
// from within that call. Callers must return without using a member.
void UpnpcCommand::finish(bool ok, const UpnpMappingEntry* entry) {
    killTimer(TIMER_TIMEOUT);
    delete m_request;
    m_request = nullptr;
    // The owner deletes this command.
    m_owner->onCommandDone(this, ok, entry);
}

bool UpnpcCommand::onHttpEvent(HttpRequest* req, int event) {
    (void)req;
    switch (event) {
        case HTTP_EVENT_ERROR:
            finish(false, nullptr);
            return false;
        case HTTP_EVENT_HEADER:
            // Routers send a SOAP fault with status 500, so a refused mapping or an index past the
            // end is reported here and its body is not read.
            if (m_request->getStatusCode() != 200) {
                LOGD("upnp command %d answered %d", m_type, m_request->getStatusCode());
                finish(false, nullptr);
                return false;
            }
            if (m_request->getContentLength() > kMaxReply) {
                LOGI("upnp reply of %lld bytes refused", (long long)m_request->getContentLength());
                finish(false, nullptr);
                return false;
            }
            return true;
        case HTTP_EVENT_DATA:
            // Checked again on the real data, because the announced length may be missing or too
            // small.
            if (!appendHttpBody(m_request, &m_reply, kMaxReply)) {
                LOGI("upnp reply unreadable or longer than %d bytes", kMaxReply);
                finish(false, nullptr);
                return false;
            }
            return true;
        case HTTP_EVENT_CLOSED:
        case HTTP_EVENT_COMPLETE:
            // The whole reply is in m_reply by now. The timer is still armed, and finish, which
            // ends each path of dealSoapRsp, stops it.
            delete m_request;
            m_request = nullptr;
            dealSoapRsp();
            return false;
        default:
            return true;
    }
}

void UpnpcCommand::onTimer(int id) {
    if (id != TIMER_TIMEOUT) return;
    LOGD("upnp command %d timed out", m_type);
    finish(false, nullptr);
}

void UpnpcCommand::dealSoapRsp() {
    XmlDocument doc;
    TiXmlElement* body = nullptr;
    if (doc.load(m_reply.c_str())) {
        // Names are looked up with their prefix as plain text, so the two usual spellings of the
        // envelope prefix are tried in turn.
        body = XmlDocument::find(doc.getRoot(), "s:Body");
        if (body == nullptr) body = XmlDocument::find(doc.getRoot(), "SOAP-ENV:Body");
    }
    if (body == nullptr) {
        finish(false, nullptr);
        return;
    }
    // For adding and deleting, status 200 and a Body element are enough; what the Body contains is
    // not read.
    if (m_type != CMD_GET_ENTRY) {
        finish(true, nullptr);
        return;
    }
    UpnpMappingEntry e;
    // Zeroed so that a description missing from the reply reads as an empty string.
    memset(&e, 0, sizeof(e));
    bool ok = copyField(body, "u:GetGenericPortMappingEntryResponse/NewExternalPort", e.extPort, sizeof(e.extPort)) &&
              copyField(body, "u:GetGenericPortMappingEntryResponse/NewProtocol", e.protocol, sizeof(e.protocol)) &&
              copyField(body, "u:GetGenericPortMappingEntryResponse/NewInternalClient", e.client, sizeof(e.client));
    if (!ok) {
        finish(false, nullptr);
        return;
    }
    // The result is ignored on purpose: an entry without a description is still valid, and a
    // failure here would end the owner's walk early.
    copyField(body, "u:GetGenericPortMappingEntryResponse/NewPortMappingDescription", e.description,
              sizeof(e.description));
    // The entry lives on this stack frame, so it outlasts the command that the owner deletes
    // during the call.
    finish(true, &e);
}

// Blocks the calling thread for about timeoutMs at most. True means that the router answered with
// status 200.
bool UpnpcCommand::deleteMappingNow(const std::string& controlUrl, uint16_t extPort, const char* protocol,
                                    int timeoutMs) {
    // http://A.B.C.D[:port][/path]
    if (strncasecmp(controlUrl.c_str(), "http://", 7) != 0) return false;
    std::string rest = controlUrl.substr(7);
    size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t colon = hostPort.find(':');
    std::string host = hostPort.substr(0, colon);
    long port = 80;
    if (colon != std::string::npos) {
        char* end = nullptr;
        port = strtol(hostPort.c_str() + colon + 1, &end, 10);
        // An empty port gives 0 and fails the range check, while "80x" leaves end on the x and
        // fails the test before it.
        if (end == nullptr || *end != '\0' || port < 1 || port > 65535) return false;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    // Only a numeric address is taken, because a name lookup could block beyond the deadline.
    if (!isIpAddr(host.c_str()) || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;

    char ext[8];
    snprintf(ext, sizeof(ext), "%hu", extPort);
    const UpnpArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", ext}, {"NewProtocol", protocol}};
    std::string body = soapBody(kServiceType, "DeletePortMapping", args, 3);
    char head[1024];
    int n = snprintf(head, sizeof(head),
                     "POST %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\nSOAPAction: \"%s#DeletePortMapping\"\r\n"
                     "Content-Type: text/xml\r\nContent-Length: %d\r\nConnection: close\r\n\r\n",
                     path.c_str(), hostPort.c_str(), kUserAgent, kServiceType, (int)body.size());
    // snprintf returns the length it needed, so a value of the buffer size or more means the head
    // was cut and must not be sent.
    if (n <= 0 || n >= (int)sizeof(head)) return false;
    std::string request = std::string(head, (size_t)n) + body;

    // Connecting, sending and reading share this one deadline.
    int64_t deadline = nowMs() + timeoutMs;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    // The loop runs once; a break on any failure leads to the close below.
    do {
        if (connect(fd, (struct sockaddr*)&a, sizeof(a)) != 0 && errno != EINPROGRESS) break;
        if (!waitFd(fd, POLLOUT, deadline)) break;
        int err = 0;
        socklen_t len = sizeof(err);
        // A non-blocking connect also makes the socket writable when it fails, so the outcome has
        // to be fetched with SO_ERROR.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) break;
        size_t sent = 0;
        while (sent < request.size()) {
            if (!waitFd(fd, POLLOUT, deadline)) break;
            // MSG_NOSIGNAL turns a connection closed by the router into an error return; SIGPIPE
            // would by default end the process.
            ssize_t w = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN && errno != EINTR) break;
            if (w > 0) sent += (size_t)w;
        }
        // The breaks above leave only the inner loop, so an unfinished request is caught here.
        if (sent < request.size()) break;
        char reply[64];
        size_t got = 0;
        // The status is decided by 12 characters, the length of "HTTP/1.1 200", and these may
        // arrive in several pieces.
        while (got < 12) {
            if (!waitFd(fd, POLLIN, deadline)) break;
            // One byte is held back for the terminator written after the loop.
            ssize_t r = recv(fd, reply + got, sizeof(reply) - 1 - got, 0);
            if (r <= 0 && !(r < 0 && (errno == EAGAIN || errno == EINTR))) break;
            if (r > 0) got += (size_t)r;
        }
        reply[got] = '\0';
        ok = got >= 12 && (strncmp(reply, "HTTP/1.1 200", 12) == 0 || strncmp(reply, "HTTP/1.0 200", 12) == 0);
    } while (false);
    close(fd);
    return ok;
}
