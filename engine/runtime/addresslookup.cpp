#include "addresslookup.h"

#include <arpa/inet.h>

#include "adnser.h"

AddressLookup::AddressLookup(AddressLookupCallback* receiver)
    : m_receiver(receiver), m_resolver(nullptr), m_pending(false) {}

AddressLookup::~AddressLookup() { delete m_resolver; }  // cancels a query under way

void AddressLookup::start(EventLooper* looper, const char* host) {
    cancel();
    m_resolver = new ADnser(looper);
    m_pending = true;
    m_resolver->resolve(host, this, ADnser::QTYPE_A, nullptr);
}

void AddressLookup::cancel() {
    m_pending = false;
    if (m_resolver == nullptr) return;
    ADnser* r = m_resolver;
    m_resolver = nullptr;
    r->cancel();
    delete r;
}

void AddressLookup::onResolved(const char* name, bool ok, const char* ipText) {
    (void)name;
    if (!m_pending) return;  // a late answer after a cancel
    uint32_t ip = 0;
    ok = ok && ipText != nullptr && inet_pton(AF_INET, ipText, &ip) == 1;
    // The resolver is idle now and may be deleted inside its own call.
    cancel();
    m_receiver->onAddressLookedUp(ok, ip);
}
