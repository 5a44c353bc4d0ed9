// ProcCtrlChannel: the worker's TCP connection to its master process on the
// same host, in the engine's process-control mode. Until it first gets
// through it tries again every 2000 ms; from then on it reads frames and
// passes them to a ProcCtrlCallback.
//
// Frame, both directions (little-endian): magic 0x6F0D (bytes 0x0D 0x6F),
// type (2 bytes), parameter (4), payload length (4, at most 0x7FFFF), then
// the payload, a JSON text. Types read: 0 the master's greeting, 1 ignored,
// any other a message for the receiver.
//
// Engine thread only (construction and setup before the loop starts).
#ifndef TAVIK_PROCCTRLCHANNEL_H
#define TAVIK_PROCCTRLCHANNEL_H

#include <stdint.h>

#include "psocket.h"

class EventLooper;
class JsonDocument;
class ProcCtrlCallback;

const int kProcCtrlHeaderSize = 12;
const uint16_t kProcCtrlMagic = 0x6F0D;
const int kProcCtrlMaxPayload = 0x7FFFF;
const int kProcCtrlReconnectMs = 2000;

class ProcCtrlChannel : public PSocket {
public:
    explicit ProcCtrlChannel(EventLooper* looper);
    ~ProcCtrlChannel() override;

    void setCtrlCb(ProcCtrlCallback* cb) { m_cb = cb; }

    // Enables the channel towards the master at dotted `ip` and `port`,
    // connects, and retries every 2000 ms until a connection stands.
    void start(const char* ip, unsigned short port, int workerId);
    // One non-blocking connect attempt on a fresh TCP socket.
    void doConnect();

    // Connected only. Writes the header and then the payload; true only
    // when both went out whole (a partial write is not completed later).
    // False also for a payload longer than a frame may carry.
    bool send(unsigned short type, unsigned param, const char* data, int len);

    bool isConnected() const { return m_connected; }
    int getWorkerId() const { return m_workerId; }

    bool onSockRead() override;
    bool onSockWrite() override;
    void onSockSchedule() override;

private:
    int readSome(char* buf, int size);
    bool closeChannel();
    bool onFrame();

    unsigned char m_header[kProcCtrlHeaderSize];
    int m_headerLen;
    char* m_payload;  // kProcCtrlMaxPayload + 1 bytes: room for the NUL
    int m_payloadLen;
    ProcCtrlCallback* m_cb;
    bool m_connected;
    bool m_enabled;
    int m_workerId;
    uint32_t m_masterIp;  // network order
    unsigned short m_masterPort;
};

#endif
