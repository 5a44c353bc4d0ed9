#include "procctrlchannel.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "byteorder.h"
#include "jsondocument.h"
#include "logger.h"
#include "ls.h"
#include "procctrlcallback.h"

namespace {

const int kSendBufferSize = 0x80000;

}  // namespace

ProcCtrlChannel::ProcCtrlChannel(EventLooper* looper)
    : PSocket(looper),
      m_headerLen(0),
      m_payload(new char[kProcCtrlMaxPayload + 1]),
      m_payloadLen(0),
      m_cb(nullptr),
      m_connected(false),
      m_enabled(false),
      m_workerId(0),
      m_masterIp(0),
      m_masterPort(0) {
    memset(m_header, 0, sizeof(m_header));
}

ProcCtrlChannel::~ProcCtrlChannel() {
    close();
    delete[] m_payload;
}

void ProcCtrlChannel::start(const char* ip, unsigned short port, int workerId) {
    struct in_addr addr;
    if (ip == nullptr || inet_pton(AF_INET, ip, &addr) != 1) {
        LOGE("bad master address");
        return;
    }
    m_masterIp = addr.s_addr;
    m_masterPort = port;
    m_workerId = workerId;
    m_enabled = true;
    doConnect();
    schedule(kProcCtrlReconnectMs);
}

void ProcCtrlChannel::doConnect() {
    LOGD("connect2 master %d", m_workerId);
    m_headerLen = 0;
    m_payloadLen = 0;
    if (!createAny(SOCK_STREAM, 0, false)) return;
    setSelfEvt(true);
    if (!setNonBlocking() || !addEvent(2)) {
        releaseFd();
        return;
    }
    setSendBufSize(kSendBufferSize);
    // A refusal may come at once or with the first writability; either way
    // the schedule tries again.
    if (!connect(m_masterIp, m_masterPort)) delEvent(2);
}

// Retries until the first connection stands; close() also cancels this
// schedule, so a standing or closed channel is never reconnected.
void ProcCtrlChannel::onSockSchedule() {
    if (!m_enabled || m_connected) return;
    close();
    doConnect();
    schedule(kProcCtrlReconnectMs);
}

// The first writability ends the connect: it counts only when the socket
// has no pending error (a refused connect is writable too).
bool ProcCtrlChannel::onSockWrite() {
    delEvent(2);
    if (!m_enabled || m_connected) return true;
    int err = getSockError();
    if (err != 0) {
        LOGD("connect2 master %d failed: %d", m_workerId, err);
        return true;
    }
    LOGD("connected %d", m_workerId);
    cancelSchedule();
    m_connected = true;
    addEvent(1);
    if (m_cb != nullptr) {
        JsonDocument doc;
        if (!m_cb->onCtrlConnected(this, &doc)) return false;
    }
    return true;
}

bool ProcCtrlChannel::send(unsigned short type, unsigned param, const char* data, int len) {
    if (!m_connected || len < 0 || len > kProcCtrlMaxPayload) return false;
    if (len > 0 && data == nullptr) return false;
    unsigned char header[kProcCtrlHeaderSize];
    putLe16(header, kProcCtrlMagic);
    putLe16(header + 2, type);
    putLe32(header + 4, param);
    putLe32(header + 8, (uint32_t)len);
    if (write(reinterpret_cast<const char*>(header), sizeof(header)) != (int)sizeof(header)) return false;
    if (len == 0) return true;
    return write(data, len) == len;
}

// The count read; 0 when nothing is waiting; -1 on an error or the
// master's close.
int ProcCtrlChannel::readSome(char* buf, int size) {
    bool closed = false;
    int n = read(buf, size, &closed);
    if (n < 0 || (n == 0 && closed)) return -1;
    return n;
}

// Always false: the receiver may have deleted the channel.
bool ProcCtrlChannel::closeChannel() {
    close();
    m_connected = false;
    m_headerLen = 0;
    m_payloadLen = 0;
    if (m_cb != nullptr) m_cb->onCtrlClosed(this);
    return false;
}

bool ProcCtrlChannel::onSockRead() {
    for (;;) {
        if (m_headerLen < kProcCtrlHeaderSize) {
            int n = readSome(reinterpret_cast<char*>(m_header) + m_headerLen, kProcCtrlHeaderSize - m_headerLen);
            if (n < 0) return closeChannel();
            if (n == 0) return true;
            m_headerLen += n;
            if (m_headerLen < kProcCtrlHeaderSize) continue;
            // The length is bounded here, before a byte of payload is read.
            uint32_t length = getLe32(m_header + 8);
            if (getLe16(m_header) != kProcCtrlMagic || length > (uint32_t)kProcCtrlMaxPayload) {
                LOGW("bad frame header from master %d", m_workerId);
                return closeChannel();
            }
            m_payloadLen = 0;
        }
        int length = (int)getLe32(m_header + 8);
        if (m_payloadLen < length) {
            int n = readSome(m_payload + m_payloadLen, length - m_payloadLen);
            if (n < 0) return closeChannel();
            if (n == 0) return true;
            m_payloadLen += n;
            if (m_payloadLen < length) continue;
        }
        if (!onFrame()) return false;
    }
}

// One complete frame. An empty payload carries no JSON text and is handed
// on with an empty document; a payload that is not JSON is dropped.
bool ProcCtrlChannel::onFrame() {
    int type = getLe16(m_header + 2);
    unsigned param = getLe32(m_header + 4);
    m_payload[m_payloadLen] = '\0';
    bool hasText = m_payloadLen > 0;
    m_headerLen = 0;
    m_payloadLen = 0;
    JsonDocument doc;
    if (hasText && !doc.parse(m_payload)) return true;
    if (type == 1) return true;
    if (type == 0) {
        LOGD("connect msg");
        m_connected = true;
        if (m_cb != nullptr && !m_cb->onCtrlConnected(this, &doc)) return false;
        return true;
    }
    if (m_connected && m_cb != nullptr && !m_cb->onCtrlMessage(this, type, param, &doc)) return false;
    return true;
}
