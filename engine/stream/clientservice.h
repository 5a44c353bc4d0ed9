// ClientService: an engine service that also takes live datagrams, through
// onPacket, and sends on the socket it was built with. TrackerClient gets
// the worker's socket and its datagrams from the worker's dispatch;
// StunClient is its own socket and feeds itself.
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
