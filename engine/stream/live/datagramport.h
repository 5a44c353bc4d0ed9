// DatagramPort: the UDP socket the worker sends and receives on, bound to
// a port picked at random from 20000-24999. Datagrams go in and out in
// batches (one system call for up to 16 received or 32 sent); it counts
// what it reads.
//
// Held by value by the worker; engine thread only.
#ifndef TAVIK_DATAGRAMPORT_H
#define TAVIK_DATAGRAMPORT_H

#include <stdint.h>

#include "p2ppacket.h"
#include "psocket.h"

class EventLooper;

class DatagramPort {
public:
    static const int kUdpPortBase = 20000;
    static const int kUdpPortRange = 5000;
    static const int kUdpPortTries = 16;
    static const int kReadBatch = 16;
    static const int kSendBatch = 32;

    explicit DatagramPort(EventLooper* looper) : m_socket(looper) {}

    // Binds a free port of the range and starts read events.
    bool open();
    PSocket& socket() { return m_socket; }

    // Reads up to kReadBatch datagrams; returns how many (0 or less: none).
    int readBatch();
    // Datagram i of the last batch with its sender, or null when it is not
    // a well-formed packet (logged).
    P2PPacket* received(int i, uint32_t* ip, uint16_t* port);
    uint64_t datagramsIn() const { return m_datagramsIn; }

    // Between beginBatch and endBatch sends are queued and handed to the
    // kernel a batch at a time.
    void beginBatch() { m_batching = true; }
    void send(P2PPacket* packet, uint32_t ip, uint16_t port);
    void flush();
    void endBatch();

private:
    PSocket m_socket;
    P2PPacket m_rxPackets[kReadBatch];
    int m_rxLens[kReadBatch] = {};
    unsigned m_rxIps[kReadBatch] = {};
    unsigned short m_rxPorts[kReadBatch] = {};
    uint64_t m_datagramsIn = 0;
    bool m_batching = false;
    int m_txCount = 0;
    char m_txBufs[kSendBatch][PacketBuffer::kBufSize];
    int m_txLens[kSendBatch] = {};
    unsigned m_txIps[kSendBatch] = {};
    unsigned short m_txPorts[kSendBatch] = {};
};

#endif
