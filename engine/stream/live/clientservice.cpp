/*
 * Supplies the host's event loop to the service base, so `worker` must not be null.
 */
#include "clientservice.h"

ClientService::ClientService(ClientHost* worker, PSocket* socket)
    : ServiceInterface(worker->clientLooper()), m_worker(worker), m_socket(socket) {}

void ClientService::onPacket(P2PPacket* packet, uint32_t ip, uint16_t port) {
    (void)packet;
    (void)ip;
    (void)port;
}
