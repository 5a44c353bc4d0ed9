// PeerTable: the worker's address records and sessions. It holds the
// pools of Peers and PeerNodes, the candidate addresses from the tracker's
// peer list (sources and ordinary peers, in arrival order), the connected
// ones (a session exists), and the active peers in upload order. It starts
// sessions for candidates (at most 5 sources and maxPeers ordinary peers,
// an address released n times waiting n seconds), releases them, and
// admits the sessions other engines open towards us (CONNECT, relayed
// punch, UPnP CONNECT and its answer).
//
// A record sits on the source side (types 0 to 2) or the peer side for as
// long as it is connected: a type byte from the wire never moves it across,
// incoming sessions never take a source type, and a release unlinks the
// record from the list it is actually on.
//
// Engine thread only.
#ifndef TAVIK_PEERTABLE_H
#define TAVIK_PEERTABLE_H

#include <stdint.h>

#include <vector>

#include "chunkwindow.h"
#include "hashmap.h"
#include "linklist.h"
#include "nodepool.h"
#include "peer.h"
#include "peernode.h"

class ChunkWindow;
class P2PPacket;
class PeerHost;

class PeerTable {
public:
    typedef HashMap<_PeerAddress, LinkNode<PeerNode>, HashPeerAddressComputor> AddressMap;
    typedef LinkList<LinkNode<PeerNode> > NodeList;
    typedef LinkList<LinkNode<Peer> > PeerList;

    static const int kMaxSources = 5;
    static const int kMaxPeers = 30;
    static const int kRetryPerFailMs = 1000;
    static const int kMaxFails = 3;  // the release after this many forgets the address
    static const int kPeerEntrySize = 7;

    explicit PeerTable(PeerHost* host);
    ~PeerTable();

    void setMaxPeers(int n) { m_maxPeers = n; }

    // The tracker's peer list, entries {u32 IPv4 network order; u16 port;
    // byte type}: replaces every candidate. False (nothing changed) when
    // the list is empty or not a whole number of entries.
    bool dealTrackerRsp(const uint8_t* list, int len);
    // Starts sessions for candidates while there is room.
    void connectNewPeer(int64_t now);
    // Ends a session: LEAVE, outstanding requests released, the record back
    // among the candidates (or forgotten when `drop` or at its fourth
    // release), the Peer back to its pool.
    void putBackPeer(Peer* peer, bool drop, int64_t now);
    // Forgets every candidate.
    void clearCandidates();
    // A connected session (sources first); null when none.
    Peer* firstConnected();

    // Admission of sessions opened towards us; each refuses silently.
    // `packet`'s cursor is at the first payload byte.
    void dealPunchReq(P2PPacket* packet);
    void dealPeerConnect(P2PPacket* packet, uint32_t ip, uint16_t port);
    void dealUpnpConnection(P2PPacket* packet, uint32_t ip, uint16_t port);
    void dealUpnpConnectionRsp(P2PPacket* packet, uint32_t ip, uint16_t port);
    // Moves the session's record in the connected map to another port.
    void changePeerPort(Peer* peer, int port);

    // The session of a connected address; null when none.
    Peer* findConnected(uint32_t ip, uint16_t port);
    // requestBlocks for every connected session, sources first.
    void requestTick();
    // Every connected session releases its outstanding requests.
    void cancelAllReq();
    // Copies the connected sessions (sources first) into `out`, at most
    // `most`; returns how many. Callers walk the copy, since a session may
    // end while they do.
    int snapshot(Peer** out, int most);
    // The peers' part of the 50 ms tick, for every connected session: the
    // speed figures when speedElapsedMs is above 0, the delivery figures
    // added to *ratioSent and *ratioAcked when ratioTick, then the
    // session's own tick (which may end it).
    // `rotate`: each tick starts one session further on, so that of two
    // sources with room for the same new blocks neither takes them all.
    void tickPeers(int64_t now, int64_t speedElapsedMs, bool ratioTick, uint32_t* ratioSent, uint32_t* ratioAcked,
                   bool rotate);
    // The HAVE check: once 10 blocks are finished, one HAVE (our window and
    // the blocks) goes to every connected ordinary peer; with none, the
    // list is dropped. True when the list was sent or dropped.
    bool sendHaveToPeers(ChunkWindow& window, uint16_t streamId, int minBlocks = HaveList::kBatch);
    // A block just finished. Swarm rules: a late block is announced at
    // once, so that engines that all lack it turn to this one instead of
    // the source; otherwise, and under the classic rules, the HAVE check
    // above. True when a HAVE went out (or the list was dropped).
    bool blockFinished(ChunkWindow& window, uint16_t streamId, int64_t block);
    // Tells the window what the connected peers announce (their maps) and
    // how many they are.
    void showPeersToWindow(ChunkWindow& window);

    PeerList& activePeers() { return m_activePeers; }
    NodeList& peerList() { return m_peerList; }
    NodeList& sourceList() { return m_sourceList; }
    int connectedCount() const { return m_connected.size(); }
    int candidateCount() const { return m_candidates.size(); }
    int candidateSourceCount() const { return m_candidateSources.size(); }
    int candidatePeerCount() const { return m_candidatePeers.size(); }
    // Ordinary peers connected (in any state) or waiting as candidates.
    int knownPeerCount() const { return m_peerList.size() + m_candidatePeers.size(); }
    // The candidate record of an address (tests); null when none.
    PeerNode* findCandidate(uint32_t ip, uint16_t port);

    PeerTable(const PeerTable&) = delete;
    PeerTable& operator=(const PeerTable&) = delete;

private:
    PeerNode* connectedNode(uint32_t ip, uint16_t port);
    PeerNode* newNode(uint32_t ip, uint16_t port, int type);
    // The record for an incoming session: a candidate taken out of the
    // candidates, or a new one; null when the candidate is a source.
    PeerNode* admitNode(uint32_t ip, uint16_t port);
    Peer* newPeer(PeerNode* node);
    void linkAdmitted(PeerNode* node, Peer* peer, int type);
    void unlinkConnected(PeerNode* node);
    bool startPeer(PeerNode* node);

    PeerHost* m_host;
    NodePool<Peer> m_peerPool;
    NodePool<PeerNode> m_peerNodePool;
    AddressMap m_connected;
    NodeList m_sourceList;
    NodeList m_peerList;
    PeerList m_activePeers;
    AddressMap m_candidates;
    NodeList m_candidateSources;
    NodeList m_candidatePeers;
    int m_maxPeers;
    std::vector<Peer*> m_tickPeers;  // the tick's copy of the connected sessions
    uint32_t m_tickRound = 0;
};

#endif
