// NatTraversal: the NAT test and the UPnP mapping it leads to. Once the
// test has decided, an engine behind a NAT asks the router, once, to map
// its UDP port.
//
// Held by value by the worker. Engine thread only.
#ifndef TAVIK_NATTRAVERSAL_H
#define TAVIK_NATTRAVERSAL_H

#include <stdint.h>

#include "stunclient.h"
#include "upnpc.h"

class ClientHost;
class EventLooper;

class NatTraversal {
public:
    NatTraversal(ClientHost* host, EventLooper* looper) : m_natTest(host), m_upnp(looper) {}

    StunClient& natTest() { return m_natTest; }
    const StunClient& natTest() const { return m_natTest; }
    Upnpc& upnp() { return m_upnp; }
    const Upnpc& upnp() const { return m_upnp; }

    // The NAT test saw a reply or failed; `mayMap` is false where the
    // engine must not ask for a mapping.
    void natDecided(uint16_t udpPort, bool mayMap);
    // Decisions the NAT test posted.
    int natEvents() const { return m_natEvents; }

private:
    StunClient m_natTest;
    Upnpc m_upnp;
    bool m_upnpRequested = false;
    int m_natEvents = 0;
};

#endif
