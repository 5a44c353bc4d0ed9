// VODWorker: video on demand. Fetches one file at a time from VOD peers and
// serves it through the control API, byte ranges included. It owns the UDP
// socket all VOD traffic uses, registers the file with the router
// (RouterClient), finds out the file's size and segment layout (the router
// says, or else the peers do: 4 queries, 800 ms apart), remembers the VOD
// peers it has heard of, splits the shared chunk cache into segment-sized
// slots, and runs the pullers. Each puller plans segments, hands them to peer
// sessions and writes what arrives to its HTTP request. Sessions run off a
// 100 ms tick.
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
#include "hashmap.h"
#include "linklist.h"
#include "nodepool.h"
#include "psocket.h"
#include "routerclient.h"
#include "serviceinterface.h"
#include "vodmessages.h"
#include "vodpeer.h"
#include "vodpuller.h"

class ControlHttpActionPriv;
class VODPacket;
struct VODHeader;

class VODWorker : public ServiceInterface, public PSocket {
public:
    enum { TIMER_QUERY = 1 };
    enum { EVENT_PEER_RETURNED = 'i', EVENT_SEGMENTS_FREED = 'j' };
    static const int kTickMs = 100;
    static const int kQueryMs = 800;
    static const int kMaxQueries = 4;
    static const int kMaxOutstanding = 25;
    static const int kSocketBuf = 0x100000;
    static const int kDefaultRouterPort = 21354;
    static const int kRouterHostSize = 64;

    explicit VODWorker(EventLooper* looper);
    ~VODWorker() override;

    void setCacheBuffer(char* buf, int size);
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
    void dealKill() { stop(); }

    uint64_t getSessionId() const { return m_router.getSessionId(); }
    bool addIdentityBlock(VODPacket* packet, VODHeader* header);
    bool addTimeToken(VODPacket* packet, VODHeader* header);
    bool dealFileInfo(VODPacket* packet);
    bool dealPeerInfo(VODPacket* packet);
    // The peer list of a router reply, checked without using it.
    static bool peerListValid(VODPacket* packet);

    // Pullers and sessions.
    VODPeer* getFreePeer();
    void returnPeer(VODPeer* session, bool forget, bool announce);
    bool takeFreeSegments(VODDataSegment** out, int n);
    void releaseSegment(VODDataSegment* seg);
    void segmentsFreed();
    void pullerStoped(VODPuller* puller);
    int getOutstanding() const;
    void recomputeFree();
    void sendDatagram(VODPacket* packet, uint32_t ip, uint16_t port);

    bool onSockRead() override;
    void onSockSchedule() override;
    void onTimer(int id) override;
    void onEvent(LooperEvent* event) override;

    int cacheBytes() const { return m_cacheSize; }
    bool isActive() const { return m_active; }
    int64_t fileSize() const { return m_fileSize; }
    uint32_t segmentSize() const { return m_segmentSize; }
    uint16_t chunkSize() const { return m_chunkSize; }
    int segmentCount() const { return m_segmentCount; }
    int freeSegmentCount() const { return m_freeSegments.size(); }
    int activePullers() const { return m_activePullers.size(); }
    int idlePullers() const { return m_idlePullers.size(); }
    int availablePeers() const { return m_available.size(); }
    int otherPeers() const { return m_other.size(); }
    int connectedPeers() { return m_connectedMap.size(); }
    // A session stored a chunk: the download moves.
    void noteProgress() { m_lastProgress = getJiffies(); }
    const unsigned char* fileId() const { return m_fileId; }
    RouterClient& router() { return m_router; }
    const StreamCredentials& credentials() const { return m_cred; }

private:
    bool startFile();
    void initSegments();
    void startQueryFileInfo();
    void sendQueryFileInfo();
    void stopQuery();
    void allocateAll();
    void clearAddressBook();
    bool checkAttachPuller(VODPuller* puller, ControlHttpActionPriv* req, int64_t offset, int64_t length,
                           bool isActive, bool* ok);
    void deletePuller(VODPuller* puller);
    // True when a reader waits for bytes the download has not fetched.
    bool readersWaiting();
    void rememberForgotten(const _PeerAddress& addr);
    bool wasForgotten(const _PeerAddress& addr) const;

    unsigned char m_fileId[kVodFileIdSize];
    StreamCredentials m_cred;
    char* m_cache;
    int m_cacheSize;
    NodePool<VODPeerNode> m_nodePool;
    HashMap<_PeerAddress, LinkNode<VODPeerNode>, HashPeerAddressComputor> m_connectedMap;
    HashMap<_PeerAddress, LinkNode<VODPeerNode>, HashPeerAddressComputor> m_availableMap;
    LinkList<LinkNode<VODPeerNode> > m_available;
    LinkList<LinkNode<VODPeerNode> > m_other;
    NodePool<VODPeer> m_sessionPool;
    RouterClient m_router;
    bool m_active;
    int64_t m_fileSize;
    uint32_t m_segmentSize;
    uint16_t m_chunkSize;
    LinkList<LinkNode<VODPuller> > m_activePullers;
    LinkList<LinkNode<VODPuller> > m_idlePullers;
    LinkList<LinkNode<VODDataSegment> > m_freeSegments;
    VODDataSegment* m_segments;
    int m_segmentCount;
    bool m_stopping;
    int m_queryCount;
    bool m_querying;
    uint64_t m_queryId;
    int m_freeBytes;
    char m_routerHost[kRouterHostSize];
    uint16_t m_routerPort;
    void (*m_hook)(void*);
    void* m_hookArg;
    // Progress: the last chunk stored, or the last tick no reader waited.
    int64_t m_lastProgress;
    // Addresses whose session was given up during this download, newest
    // last; a new peer list offers them after the others.
    static const int kForgottenMax = 32;
    _PeerAddress m_forgotten[kForgottenMax];
    int m_forgottenCount;
};

#endif
