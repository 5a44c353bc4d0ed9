// VODWorker: video on demand. Fetches one file at a time from VOD peers and
// serves it through the control API, byte ranges included. It owns the UDP
// socket all VOD traffic uses, dispatches what arrives on it and drives its
// parts, each held by value:
//   RouterClient      registers the file with the router;
//   VODFileInfoQuery  learns the file's size and segment layout from the
//                     peers when the router did not tell it;
//   VODAddressBook    the VOD peers heard of and the sessions open to them;
//   VODSegmentCache   the shared chunk cache in segment-sized slots;
//   VODPullerSet      the pullers. Each puller plans segments, hands them to
//                     peer sessions and writes what arrives to its HTTP
//                     request.
// Sessions run off a 100 ms tick.
//
// VOD borrows the chunk cache live play uses; the control API makes sure
// only one of the two runs.
//
// StreamerWorker holds it by value and forwards its timers and the events
// 'i' and 'j'. Engine thread only; the user id and key stay out of logs.
#ifndef TAVIK_VODWORKER_H
#define TAVIK_VODWORKER_H

#include <stdint.h>

#include "enginekeys.h"
#include "psocket.h"
#include "routerclient.h"
#include "serviceinterface.h"
#include "vodaddressbook.h"
#include "vodfileinfoquery.h"
#include "vodmessages.h"
#include "vodpeer.h"
#include "vodpuller.h"
#include "vodpullerset.h"
#include "vodsegmentcache.h"

class ControlHttpActionPriv;
class VODPacket;
struct VODHeader;

// The router a download registers with when its request names none.
struct VODRouterAddress {
    static const int kHostSize = 64;
    char host[kHostSize];
    uint16_t port;
};

class VODWorker : public ServiceInterface, public PSocket {
public:
    enum { TIMER_QUERY = 1 };
    enum { EVENT_PEER_RETURNED = 'i', EVENT_SEGMENTS_FREED = 'j' };
    static const int kTickMs = 100;
    static const int kSocketBuf = 0x100000;
    static const int kDefaultRouterPort = 21354;

    explicit VODWorker(EventLooper* looper);
    ~VODWorker() override;

    void setCacheBuffer(char* buf, int size) { m_cache.setBuffer(buf, size); }
    // A null uid keeps the uid held.
    void setUidKey(const char* uid, const char* key);
    void setRouterHost(const char* host, int port);
    // Called after each batch of datagrams and each tick (the owner
    // publishes its status there).
    void setChangeHook(void (*hook)(void*), void* arg) {
        m_hook = hook;
        m_hookArg = arg;
    }

    bool onInit() override;
    void onUninit() override;

    // Starts serving one HTTP request for bytes offset .. offset + length - 1
    // of file fileId (length 0: to the end). router: "host[:port]" or
    // empty for the default router. False when the request was settled on
    // the spot (answered and closed); true while it stays open.
    bool getFile(ControlHttpActionPriv* req, const unsigned char* fileId, int64_t offset, int64_t length,
                 const char* router);
    // The request's connection can take more. False when it was closed.
    bool sendData2Ctrl(ControlHttpActionPriv* req);
    // The request's connection is gone (from the control action).
    void requestGone(ControlHttpActionPriv* req);
    void stop();

    bool addIdentityBlock(VODPacket* packet, VODHeader* header);
    bool dealFileInfo(VODPacket* packet);
    bool dealPeerInfo(VODPacket* packet);

    // Pullers and sessions.
    VODPeer* getFreePeer();
    void returnPeer(VODPeer* session, bool forget, bool announce);
    bool takeFreeSegments(VODDataSegment** out, int n);
    void releaseSegment(VODDataSegment* seg) { m_cache.giveBack(seg); }
    void segmentsFreed();
    void pullerStoped(VODPuller* puller);
    void recomputeFree() { m_cache.recount(m_pullers.reclaimable()); }
    void sendDatagram(VODPacket* packet, uint32_t ip, uint16_t port);

    bool onSockRead() override;
    void onSockSchedule() override;
    void onTimer(int id) override;
    void onEvent(LooperEvent* event) override;

    bool isActive() const { return m_active; }
    int64_t fileSize() const { return m_info.fileSize; }
    // Sizes stay 0 until the router or a peer tells them.
    const VODFileInfo& fileInfo() const { return m_info; }
    int segmentCount() const { return m_cache.segmentCount(); }
    int activePullers() const { return m_pullers.activeCount(); }
    int idlePullers() const { return m_pullers.idleCount(); }
    // A session stored a chunk: the download moves.
    void noteProgress() { m_lastProgress = getJiffies(); }
    const unsigned char* fileId() const { return m_fileId; }
    RouterClient& router() { return m_router; }
    const StreamCredentials& credentials() const { return m_cred; }
    const VODSegmentCache& segmentCache() const { return m_cache; }
    const VODAddressBook& addressBook() const { return m_book; }

private:
    bool startFile();
    void allocateAll();

    unsigned char m_fileId[kVodFileIdSize];
    StreamCredentials m_cred;
    // Before the pullers: a puller going hands its segments back here.
    VODSegmentCache m_cache;
    VODAddressBook m_book;
    VODPullerSet m_pullers;
    VODFileInfoQuery m_query;
    RouterClient m_router;
    bool m_active;
    bool m_stopping;
    VODFileInfo m_info;
    VODRouterAddress m_defaultRouter;
    void (*m_hook)(void*);
    void* m_hookArg;
    // Progress: the last chunk stored, or the last tick no reader waited.
    int64_t m_lastProgress;
};

#endif
