// ClientService: an engine service that also takes live datagrams, through
// onPacket, and sends on the socket it was built with. TrackerClient gets
// the worker's socket and its datagrams from the worker's dispatch;
// StunClient is its own socket and feeds itself.
//
// Engine thread only.
#ifndef TAVIK_CLIENTSERVICE_H
#define TAVIK_CLIENTSERVICE_H

#include <stdint.h>

#include "clienthost.h"
#include "serviceinterface.h"

class P2PPacket;
class PSocket;

class ClientService : public ServiceInterface {
public:
    // The service's timers run on `worker`'s loop.
    ClientService(ClientHost* worker, PSocket* socket);

    // A datagram for this service, with its sender (ip in network order,
    // port in host order). The default drops it.
    virtual void onPacket(P2PPacket* packet, uint32_t ip, uint16_t port);

protected:
    ClientHost* m_worker;
    PSocket* m_socket;
};

#endif
