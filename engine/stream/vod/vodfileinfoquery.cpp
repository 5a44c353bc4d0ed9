/*
 * Sends the same file question to all available peers in timed rounds, counted across stop and
 * start until reset. Each start draws a new id, so replies to an earlier run no longer match.
 */
#include "vodfileinfoquery.h"

#include <arpa/inet.h>
#include <string.h>

#include "logger.h"
#include "ls.h"
#include "vodpacket.h"
#include "vodworker.h"

VODFileInfoQuery::VODFileInfoQuery(VODWorker* owner) : m_owner(owner), m_rounds(0), m_running(false), m_id(0) {}

void VODFileInfoQuery::start() {
    LOGD("%s", "");
    if (m_running) return;
    m_running = true;
    m_id = random64();
    m_owner->setTimer(VODWorker::TIMER_QUERY, kIntervalMs);
    sendRound();
}

void VODFileInfoQuery::sendRound() {
    // Rounds leave at 0, 800, 1600 and 2400 ms; the fifth call, at 3200 ms, stops the download. A
    // round with no available peers still counts.
    if (++m_rounds > kMaxRounds) {
        LOGD("query file size to");
        m_owner->stop();
        return;
    }
    for (LinkNode<VODPeerNode>* n = m_owner->addressBook().available().readHead(); n != nullptr; n = n->next) {
        VODPacket packet;
        VODHeader* h = packet.beginWrite();
        h->type = VOD_FILE_INFO_QUERY;
        h->flags = 0;
        h->sessionId = m_id;
        char* item = packet.addBuf(kVodFileItemSize);
        if (item == nullptr) return;
        item[0] = 0;
        memcpy(item + 1, m_owner->fileId(), kVodFileIdSize);
        m_owner->sendDatagram(&packet, n->owner->addr.ip, ntohs(n->owner->addr.port));
    }
}

// Keeps the round count, so a restart continues it.
void VODFileInfoQuery::stop() {
    m_owner->killTimer(VODWorker::TIMER_QUERY);
    m_running = false;
}
