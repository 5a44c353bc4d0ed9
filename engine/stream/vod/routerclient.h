// RouterClient: registers a video-on-demand download with the VOD router.
// It resolves the router's host (a dotted address connects at once), sends
// CONNECT every 300 ms with the encrypted 96-byte identity block and the
// file item, agrees the session key and the router clock from the reply's
// key exchange, hands the reply's file info and peer list to the worker,
// keeps the registration alive (keepalive after 12 s of silence, then each
// second; a new registration after three unanswered ones) and leaves when
// the download stops. No registration within 9 s, a failed lookup, or a
// leave from the router ends the download.
//
// A CONNECT RSP is checked whole (key exchange, file-info record, peer
// list) before any of it is applied. Datagrams are taken only from the
// router's address and port; a leave while connecting only with this
// connection's session id.
//
// Part of the VODWorker (by value): it borrows the worker's socket, and the
// worker's dispatch passes it the router's datagrams. Engine thread only;
// the user id and key stay out of logs.
#ifndef TAVIK_ROUTERCLIENT_H
#define TAVIK_ROUTERCLIENT_H

#include <stdint.h>

#include "addresslookup.h"
#include "aesecb.h"
#include "enginekeys.h"
#include "serverclock.h"
#include "serviceinterface.h"

class VODPacket;
class VODWorker;
struct VODHeader;

class RouterClient : public ServiceInterface, public AddressLookupCallback {
public:
    enum State { STATE_IDLE = 0, STATE_RESOLVING = 1, STATE_CONNECTING = 2, STATE_CONNECTED = 3 };
    enum { TIMER_CONNECT = 1, TIMER_KEEPALIVE = 2 };
    static const int kConnectMs = 300;
    static const int kGiveUpTicks = 30;  // 30 x 300 ms
    static const int kKeepaliveFirstMs = 12000;
    static const int kKeepaliveMs = 1000;
    static const int kMaxMissed = 3;
    static const int kHostSize = 128;

    explicit RouterClient(VODWorker* owner);
    ~RouterClient() override;

    // Loads the router's public key from the settings; false (logged) when
    // it cannot be read. Nothing else uses the key.
    bool onInit() override;
    void onUninit() override;
    // A host of 128 characters or more is ignored.
    void setRouterHost(const char* host, int port);
    void start();
    // Cancels a lookup, kills the timers, sends leave when connected.
    void stop();

    // CONNECT RSP, peer info and leave, with the sender (network-order ip,
    // host-order port), routed here by the worker.
    void onPacket(VODPacket* packet, uint32_t ip, uint16_t port);
    void onTimer(int id) override;
    void onAddressLookedUp(bool ok, uint32_t ip) override;

    // Sets VOD flag 1 and appends a time token stamped with the router's
    // clock under the engine key. False when the packet has no room.
    bool addTimeToken(VODPacket* packet, VODHeader* header);

    uint64_t getSessionId() const { return m_routerSession; }
    int state() const { return m_state; }
    int registrations() const { return m_registrations; }

private:
    void resolve();
    void connect();
    void sendConnect();
    void sendKeepalive();
    void dealConnectRsp(VODPacket* packet);
    void giveUp();

    char m_host[kHostSize];
    uint32_t m_routerIp;  // network order
    uint16_t m_routerPort;
    AddressLookup m_lookup;
    uint64_t m_connectSession;
    uint64_t m_routerSession;
    VODWorker* m_owner;
    int m_counter;
    int m_state;
    void* m_publicKey;  // EVP_PKEY*
    uint8_t m_sessionKey[kAesKeySize];
    ClientNonces m_nonces;
    ServerClock m_clock;
    int m_registrations;
};

#endif
