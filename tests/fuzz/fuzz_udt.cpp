// Reliable-UDP frames (CONNECT, CONNECT OK, DATA, ACK, DISCONNECT and
// anything else) as a remote sends them, on both sides of the transport,
// through real loopback UDP sockets:
// - the client side as the engine uses it: AuthFrameClient asks the clip
//   server played by this target for the paused stream's clip over a
//   client-mode UDTSocket, reads the length-prefixed reply, and rewrites
//   the clip's PIDs to a live PAT and PMT when it is whole;
// - the server side: a UDTServer whose accepted sockets read what comes in
//   and echo it back, fed by three sender sockets.
// Each input starts from a client that has just sent CONNECT and a server
// with no peers; each datagram is read by the engine's loop before the
// next is sent.
//
// Input: an options byte (bit 0: the clip server answers CONNECT OK
// first), then operations, each an operation byte and its fields:
//   op & 3 == 0: a datagram to the client from the clip server (from a
//                stranger when op & 4);
//   op & 3 == 1: a datagram to the server from sender (op >> 2) % 3;
//     both: a fix byte, a u16 length (mod 1501), the bytes. Fix bits help
//     the fuzzer past the first checks: 1 the conversation id of that
//     connection, 2 a length field matching the datagram, 4 an ACK of the
//     last DATA received from the engine side, 8 the next sequence number.
//   op & 3 == 2: the server's socket for sender (op >> 2) % 3 sends a u16
//                (mod 4096) bytes;
//   op & 3 == 3: the server's due timer steps run.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "authframeclient.h"
#include "byteorder.h"
#include "fuzzinput.h"
#include "fuzzquiet.h"
#include "fuzzsockets.h"
#include "runlooper.h"
#include "udtserver.h"
#include "udtsocket.h"
#include "udtsocketevent.h"

namespace {

const int kSenders = 3;

// A live PAT (program 1 on PMT PID 0x100) and PMT (H.264 on 0x101, AAC on
// 0x102), as the worker hands them to the clip client.
void livePatPmt(uint8_t out[376]) {
    static const uint8_t pat[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00,
                                  0x00, 0x00, 0x01, 0xe1, 0x00, 0xe8, 0xf9, 0x5e, 0x7d};
    static const uint8_t pmt[] = {0x47, 0x41, 0x00, 0x10, 0x00, 0x02, 0xb0, 0x17, 0x00, 0x01, 0xc1, 0x00,
                                  0x00, 0xe1, 0x01, 0xf0, 0x00, 0x1b, 0xe1, 0x01, 0xf0, 0x00, 0x0f, 0xe1,
                                  0x02, 0xf0, 0x00, 0x2f, 0x44, 0xb9, 0x9b};
    memset(out, 0xff, 376);
    memcpy(out, pat, sizeof(pat));
    memcpy(out + 188, pmt, sizeof(pmt));
}

class ClipHost : public AuthFrameHost {
public:
    void authFrameReady() override {
        uint8_t patPmt[376];
        livePatPmt(patPmt);
        client->replacePids(patPmt);
        if (client->clipLength() > AuthFrameClient::kMaxClipLength) abort();
    }
    AuthFrameClient* client = nullptr;
};

class FuzzServer;

// One accepted peer: reads everything and echoes what fits.
class Served : public UDTSocketEvent {
public:
    Served(FuzzServer* server, UDTSocket* socket) : m_server(server), m_socket(socket) {}
    bool onDataIn() override;
    void onClosed() override;
    UDTSocket* socket() const { return m_socket; }

private:
    FuzzServer* m_server;
    UDTSocket* m_socket;
};

class FuzzServer : public UDTServer {
public:
    explicit FuzzServer(EventLooper* looper) : UDTServer(looper) {}
    void onAccept(UDTSocket* socket) override {
        Served* s = new Served(this, socket);
        socket->setCallback(s);
        socket->setWantRead(true);
        served[socket->getPeerPort()] = s;
    }
    // Deletes the socket (from inside its own event too) and its handler.
    void drop(Served* s) {
        served.erase(s->socket()->getPeerPort());
        delete s->socket();
        delete s;
    }
    void dropAll() {
        while (!served.empty()) drop(served.begin()->second);
    }
    UDTSocket* find(uint16_t port) {
        auto it = served.find(port);
        return it == served.end() ? nullptr : it->second->socket();
    }
    std::map<uint16_t, Served*> served;
};

bool Served::onDataIn() {
    char buf[4096];
    int n = m_socket->recv(buf, sizeof(buf));
    if (n < 0) {
        m_server->drop(this);
        return false;
    }
    if (n > 0) m_socket->send(buf, n);
    return true;
}

void Served::onClosed() { m_server->drop(this); }

struct Rig {
    RunLooper looper;
    ClipHost host;
    AuthFrameClient* client = nullptr;
    FuzzServer* server = nullptr;
    int clipServerFd = -1, strangerFd = -1;
    uint16_t clipServerPort = 0, strangerPort = 0;
    int senderFd[kSenders];
    uint16_t senderPort[kSenders];
    int serverFd = -1, clientFdHint = 3;
    uint16_t serverPort = 0;

    Rig() {
        clipServerFd = fuzzBindLoopback(SOCK_DGRAM, &clipServerPort);
        strangerFd = fuzzBindLoopback(SOCK_DGRAM, &strangerPort);
        for (int i = 0; i < kSenders; ++i) senderFd[i] = fuzzBindLoopback(SOCK_DGRAM, &senderPort[i]);
        looper.startLooper();
        looper.run([&] {
            client = new AuthFrameClient(&looper, &host);
            host.client = client;
            client->setAuthFrameServer("127.0.0.1", clipServerPort, "fuzz-user");
            client->onInit();
            server = new FuzzServer(&looper);
            if (server->open("127.0.0.1", 0)) serverPort = server->getLocalPort();
        });
        int hint = 3;
        serverFd = fuzzFindSocket(SOCK_DGRAM, serverPort, &hint);
    }
    bool ok() const { return clipServerFd >= 0 && strangerFd >= 0 && serverFd >= 0; }
};

Rig* rig() {
    static Rig* r = new Rig();
    return r;
}

// What one side of the harness knows of its connection.
struct Link {
    uint16_t conv = 0;
    uint16_t lastSeqIn = 0;   // the last DATA sequence the engine sent
    uint16_t nextSeqOut = 1;  // the next sequence the harness sends
};

void noteSent(Link* link, const uint8_t* d, size_t n) {
    if (n >= (size_t)kUdtHeaderSize && d[0] == UDT_DATA) link->lastSeqIn = getLe16(d + 3);
}

// The harness's sockets, emptied; DATA sequences noted.
void drainAll(Rig* r, Link* clientLink, Link* senders) {
    fuzzDrain(r->clipServerFd, [&](const uint8_t* d, size_t n, uint16_t) { noteSent(clientLink, d, n); });
    fuzzDrain(r->strangerFd);
    for (int i = 0; i < kSenders; ++i)
        fuzzDrain(r->senderFd[i], [&](const uint8_t* d, size_t n, uint16_t) { noteSent(&senders[i], d, n); });
}

// A datagram from the input with the fixes asked for.
size_t buildDatagram(FuzzInput& in, Link* link, uint8_t* out) {
    uint8_t fix = in.u8();
    size_t want = in.u16() % 1501;
    size_t len = 0;
    while (len < want && in.n > 0) out[len++] = in.u8();
    if (len >= (size_t)kUdtHeaderSize) {
        if (fix & 1) putLe16(out + 1, link->conv);
        if (fix & 2) putLe16(out + 7, (uint16_t)(len - kUdtHeaderSize));
        if (fix & 4) putLe16(out + 5, link->lastSeqIn);
        if (fix & 8) putLe16(out + 3, link->nextSeqOut++);
    }
    return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 1 || size > 65536) return 0;
    Rig* r = rig();
    if (!r->ok()) return 0;
    Link clientLink, senders[kSenders];
    // A fresh clip request and a server without peers.
    r->looper.run([&] {
        r->client->streamResume();
        r->server->dropAll();
    });
    drainAll(r, &clientLink, senders);
    r->looper.run([&] { r->client->streamPause(101); });
    uint8_t buf[2048];
    uint16_t clientPort = 0;
    int got = fuzzReceive(r->clipServerFd, buf, sizeof(buf), 2000, &clientPort);
    if (got != kUdtHeaderSize || buf[0] != UDT_CONNECT) abort();  // no CONNECT from the clip client
    clientLink.conv = getLe16(buf + 1);
    int clientFd = fuzzFindSocket(SOCK_DGRAM, clientPort, &r->clientFdHint);
    FuzzInput in = {data, size};
    if (in.u8() & 1) {
        uint8_t ok[kUdtHeaderSize] = {UDT_CONNECT_OK};
        putLe16(ok + 1, clientLink.conv);
        fuzzSendTo(r->clipServerFd, ok, sizeof(ok), clientPort);
        fuzzConsumed(r->looper, clientFd, 1000);
    }
    for (int ops = 0; ops < 64 && in.n > 0; ++ops) {
        drainAll(r, &clientLink, senders);
        uint8_t op = in.u8();
        int sender = (op >> 2) % kSenders;
        switch (op & 3) {
            case 0: {
                size_t len = buildDatagram(in, &clientLink, buf);
                fuzzSendTo((op & 4) ? r->strangerFd : r->clipServerFd, buf, len, clientPort);
                fuzzConsumed(r->looper, clientFd, 1000);
                break;
            }
            case 1: {
                Link& link = senders[sender];
                r->looper.run([&] {
                    UDTSocket* s = r->server->find(r->senderPort[sender]);
                    link.conv = s != nullptr ? s->getConversationId() : 0;
                });
                size_t len = buildDatagram(in, &link, buf);
                fuzzSendTo(r->senderFd[sender], buf, len, r->serverPort);
                fuzzConsumed(r->looper, r->serverFd, 1000);
                break;
            }
            case 2: {
                int n = in.u16() % 4096;
                r->looper.run([&] {
                    UDTSocket* s = r->server->find(r->senderPort[sender]);
                    static char pattern[4096];
                    if (s != nullptr && s->send(pattern, n) > n) abort();
                });
                break;
            }
            default:
                r->looper.run([&] { r->server->onSockSchedule(); });
                break;
        }
    }
    drainAll(r, &clientLink, senders);
    return 0;
}
