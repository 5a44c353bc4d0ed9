#include "nattraversal.h"

// The NAT test saw a reply from port A, or failed. Behind a NAT the UDP
// port is worth a UPnP mapping, asked for once per worker.
void NatTraversal::natDecided(uint16_t udpPort, bool mayMap) {
    m_natEvents++;
    if (m_upnpRequested || !m_natTest.isInNat() || !mayMap) return;
    m_upnpRequested = true;
    m_upnp.mapPort(udpPort, "UDP");
}
