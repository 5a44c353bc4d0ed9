// ClientService: an engine service that also takes live datagrams. The
// worker hands it the datagrams meant for it through onPacket; it sends on
// the worker's UDP socket. TrackerClient derives from it (and the NAT test
// will).
//
// Engine thread only.
#ifndef TAVIK_CLIENTSERVICE_H
#define TAVIK_CLIENTSERVICE_H

#include <stdint.h>

#include "serviceinterface.h"

class P2PPacket;
class PSocket;
class StreamerWorker;

class ClientService : public ServiceInterface {
public:
    // `worker` is also the looper that runs the service's timers.
    ClientService(StreamerWorker* worker, PSocket* socket);

    // A datagram for this service, with its sender (ip in network order,
    // port in host order). The default drops it.
    virtual void onPacket(P2PPacket* packet, uint32_t ip, uint16_t port);

protected:
    StreamerWorker* m_worker;
    PSocket* m_socket;
};

#endif
