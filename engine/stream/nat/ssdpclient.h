// SsdpClient: the UPnP client's multicast socket. It sends the SSDP search
// for an Internet Gateway Device every 2 s until a router answers, and hands
// the answer's LOCATION (the device description's URL) to its Upnpc.
//
// Only answers from the engine's own subnet count, and only when the
// LOCATION names the answering host itself as a dotted IPv4 address: a
// datagram cannot make the engine fetch from anywhere else.
//
// Threads: engine thread only.
#ifndef TAVIK_SSDPCLIENT_H
#define TAVIK_SSDPCLIENT_H

#include <stdint.h>

#include "psocket.h"

class Upnpc;

class SsdpClient : public PSocket {
public:
    static const int kMaxDatagram = 1400;
    // LOCATION buffer: a longer value refuses the answer.
    static const int kLocationSize = 256;
    static const int kSearchIntervalMs = 2000;
    static const char* const kSearchTarget;

    SsdpClient(EventLooper* looper, Upnpc* owner);

    // Opens the socket on the engine's IPv4 address and sends the first
    // search. Without an address (no default route) the socket is opened
    // by a later search.
    void start();
    // Sends the search (when the socket is open) and schedules the next in
    // 2 s.
    void sendSearch();

    bool onSockRead() override;
    void onSockSchedule() override;

    // Whether `text` is a search answer for the gateway target; its
    // LOCATION is copied into `location` (size bytes). A LOCATION that does
    // not fit refuses the answer.
    static bool parseReply(const char* text, char* location, int size);
    // Whether `location` is "http://A.B.C.D[:port]/..." with A.B.C.D = ip
    // (network order).
    static bool locationOnHost(const char* location, uint32_t ip);

private:
    bool openSocket();
    // Whether `ip` lies in the subnet of the engine's address.
    bool fromOwnSubnet(uint32_t ip) const;

    Upnpc* m_owner;
    bool m_searching;
    uint32_t m_localIp;    // network order; 0 while the socket is closed
    uint32_t m_localMask;  // network order
    uint32_t m_groupIp;
    uint16_t m_groupPort;
};

#endif
