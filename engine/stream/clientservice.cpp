/*
 * Keeps the worker and socket for subclasses; datagrams are dropped unless overridden.
 */
#include "clientservice.h"

#include "streamerworker.h"

// Only stores `socket`, which may be the subclass itself, still unconstructed.
ClientService::ClientService(StreamerWorker* worker, PSocket* socket)
    : ServiceInterface(worker), m_worker(worker), m_socket(socket) {}

void ClientService::onPacket(P2PPacket* packet, uint32_t ip, uint16_t port) {
    (void)packet;
    (void)ip;
    (void)port;
}
