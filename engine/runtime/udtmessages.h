// The engine's reliable-UDP datagrams (UDTSocket, UDTServer): message
// types, the header, and the limits both sides keep.
//
// Datagram, integers little-endian:
//   type        1  UDTPacketType below
//   conv. id    2
//   sequence    2  DATA only
//   ack         2  DATA and ACK: highest sequence received without a gap
//   length      2
//   payload        DATA only, up to 1391 bytes
#ifndef TAVIK_UDTMESSAGES_H
#define TAVIK_UDTMESSAGES_H

#include <stdint.h>

#include "byteorder.h"

enum UDTPacketType {
    UDT_CONNECT = 0,
    UDT_CONNECT_OK = 1,
    UDT_DATA = 2,
    UDT_ACK = 3,
    UDT_DISCONNECT = 4,
};

const int kUdtHeaderSize = 9;
const int kUdtAckOffset = 5;       // where a queued DATA packet's ack is refreshed
const int kUdtMaxPayload = 1391;
const int kUdtMaxDatagram = 1500;  // read size of one datagram
const int kUdtSlotCount = 10;      // packets queued to send; packets held received
const int kUdtSendWindow = 5;      // packets on the wire
const int kUdtResendMs = 400;      // also the CONNECT interval
const int kUdtSendStepMs = 150;    // timer step while packets are queued
const int kUdtConnectExpiries = 5;

struct UdtHeader {
    int type;
    uint16_t conv;
    uint16_t seq;
    uint16_t ack;
    uint16_t length;
};

// Writes the 9 header bytes at p.
inline void putUdtHeader(char* p, int type, uint16_t conv, uint16_t seq, uint16_t ack, uint16_t length) {
    p[0] = (char)type;
    putLe16(p + 1, conv);
    putLe16(p + 3, seq);
    putLe16(p + kUdtAckOffset, ack);
    putLe16(p + 7, length);
}

// Reads the 9 header bytes at p; the caller has checked they are there.
inline UdtHeader readUdtHeader(const char* p) {
    UdtHeader h;
    h.type = (unsigned char)p[0];
    h.conv = getLe16(p + 1);
    h.seq = getLe16(p + 3);
    h.ack = getLe16(p + kUdtAckOffset);
    h.length = getLe16(p + 7);
    return h;
}

#endif
