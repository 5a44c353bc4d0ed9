// ServiceInterface: base of the engine's services. Its timers live on the
// looper keyed by (id, this), so ids only need to be unique per service.
// Whoever owns the service calls onInit/onUninit; the looper never does,
// and onTimer/onEvent arrive only if the looper subclass passes them on
// (the engine's worker passes on every timer that has an owner).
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

    // Repeats every ms (raised to 5 if lower). Setting a pending timer
    // again moves its due time.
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
