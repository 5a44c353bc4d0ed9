// AddressLookup: the one type-A lookup a client runs for the host naming its
// server. It owns a resolver only while a lookup is under way, ignores an
// answer that comes after a cancel, and gives the caller the address in
// network byte order (as inet_addr does for a dotted name).
//
// Threads: the engine thread only. The result may be delivered before
// start() returns (a cached name, or a name that cannot be asked); the
// receiver may start or cancel a lookup inside the call.
#ifndef TAVIK_ADDRESSLOOKUP_H
#define TAVIK_ADDRESSLOOKUP_H

#include <stdint.h>

#include "adnscallback.h"

class ADnser;
class EventLooper;

class AddressLookupCallback {
public:
    virtual ~AddressLookupCallback() {}
    // `ip` (network byte order) is valid when `ok`.
    virtual void onAddressLookedUp(bool ok, uint32_t ip) = 0;
};

class AddressLookup : public ADnsCallback {
public:
    explicit AddressLookup(AddressLookupCallback* receiver);
    // Gives up a lookup under way.
    ~AddressLookup() override;

    // Starts looking `host` up, giving up any lookup under way first.
    void start(EventLooper* looper, const char* host);
    // Gives up the lookup under way, if any; no result is delivered for it.
    void cancel();
    bool isPending() const { return m_pending; }

    void onResolved(const char* name, bool ok, const char* ipText) override;

private:
    AddressLookup(const AddressLookup&) = delete;
    AddressLookup& operator=(const AddressLookup&) = delete;

    AddressLookupCallback* m_receiver;
    ADnser* m_resolver;
    bool m_pending;
};

#endif
