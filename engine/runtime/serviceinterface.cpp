/*
 * Forwards timer, event and clock calls to the looper, passing this as the timers' owner, and
 * supplies default hooks that do nothing, with onInit reporting success.
 */
#include "serviceinterface.h"

ServiceInterface::ServiceInterface(EventLooper* looper) : m_looper(looper) {}

ServiceInterface::~ServiceInterface() {
    // Timers refer to their owner by bare pointer, so they must be gone before this object is.
    if (m_looper != nullptr) m_looper->killAllTimers(this);
}

bool ServiceInterface::onInit() { return true; }
void ServiceInterface::onUninit() {}
void ServiceInterface::onTimer(int) {}
void ServiceInterface::onEvent(LooperEvent*) {}

void ServiceInterface::setTimer(int id, int ms) { m_looper->setTimer(id, ms, this); }
void ServiceInterface::killTimer(int id) { m_looper->killTimer(id, this); }

bool ServiceInterface::postEvent(char type, int param1, int param2, void* data) {
    return m_looper->postEvent(type, param1, param2, data);
}

int64_t ServiceInterface::jiffies() { return m_looper->getJiffies(); }
