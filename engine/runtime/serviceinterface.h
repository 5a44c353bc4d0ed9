// ServiceInterface: the base of every engine service. A service owns its
// timers on its looper (ids unique per service) and has life-cycle slots
// that its owner calls: the looper never calls onInit or onUninit, and a
// service's onTimer and onEvent run only when the looper subclass forwards
// them (the engine's worker forwards every timer that has an owner).
//
// Threads: loop thread only, except postEvent (any thread). Destroy a
// service before its looper; the destructor kills its timers.
#ifndef TAVIK_SERVICEINTERFACE_H
#define TAVIK_SERVICEINTERFACE_H

#include <stdint.h>

#include "eventlooper.h"

class ServiceInterface {
public:
    explicit ServiceInterface(EventLooper* looper);
    virtual ~ServiceInterface();

    virtual bool onInit();
    virtual void onUninit();
    virtual void onTimer(int id);
    virtual void onEvent(LooperEvent* event);
    // Reserved slot; does nothing and no service overrides it.
    virtual void onReserved(void* arg);

    // Timer `id` of this service every ms (at least 5); set again while
    // pending it moves to the new due time.
    void setTimer(int id, int ms);
    void killTimer(int id);
    bool postEvent(char type, int param1, int param2, void* data);
    int64_t jiffies();
    EventLooper* getLooper() const { return m_looper; }

    ServiceInterface(const ServiceInterface&) = delete;
    ServiceInterface& operator=(const ServiceInterface&) = delete;

protected:
    EventLooper* m_looper;
};

#endif
