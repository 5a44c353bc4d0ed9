/*
 * Ties the worker's life to a channel to its master process. The greeting callback answers with
 * the worker id and starts the stream; a closed channel or a type 2 message posts a quit event to
 * the worker's loop. Speed frames are dropped silently while there is no connected channel.
 */
#include "workerprocctrl.h"

#include <stdio.h>

#include "procctrlchannel.h"
#include "streamerworker.h"

WorkerProcCtrl::~WorkerProcCtrl() { delete m_channel; }

void WorkerProcCtrl::start(int port, uint16_t streamId) {
    m_channel = new ProcCtrlChannel(m_worker);
    // The callback is set before the channel starts, so that a connection event finds its
    // receiver.
    m_channel->setCtrlCb(this);
    m_channel->start("127.0.0.1", (unsigned short)port, streamId);
}

void WorkerProcCtrl::stop() {
    delete m_channel;
    // The null pointer keeps sendSpeeds quiet afterwards and makes a second stop, or the
    // destructor, harmless.
    m_channel = nullptr;
}

void WorkerProcCtrl::sendSpeeds(uint32_t speedIn, uint32_t speedOut, int peers) {
    if (m_channel == nullptr || !m_channel->isConnected()) return;
    char text[96];
    int len = snprintf(text, sizeof(text), "{\"in\":%lu, \"out\":%lu, \"peer\":%lu}", (unsigned long)speedIn,
                       (unsigned long)speedOut, (unsigned long)peers);
    m_channel->send(3, 0, text, len);
}

bool WorkerProcCtrl::onCtrlConnected(ProcCtrlChannel* ch, JsonDocument* doc) {
    (void)doc;
    uint16_t streamId = m_worker->streamId();
    char text[64];
    int len = snprintf(text, sizeof(text), "{\"workerId\": %d}", streamId);
    ch->send(0, 0, text, len);
    m_worker->startStream(streamId, nullptr, 0, false, 0);
    return true;
}

void WorkerProcCtrl::onCtrlClosed(ProcCtrlChannel* ch) {
    (void)ch;
    // Quitting is posted rather than done here, since this runs inside the channel's own callback.
    m_worker->postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
}

bool WorkerProcCtrl::onCtrlMessage(ProcCtrlChannel* ch, int type, unsigned param, JsonDocument* doc) {
    (void)ch;
    (void)param;
    (void)doc;
    if (type == 2) m_worker->postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
    return true;
}
