// VODAddressBook: the VOD peers a download knows of, from the router's peer
// lists, and the sessions open to them. A record sits in one of three
// places: available (kind 0, no session; offered to pullers in list
// order), other (kinds other than 0: kept, never contacted) or connected
// (a VODPeer session is open). A session given up is forgotten: its record
// goes, and its address is remembered (the last 32) so that the next list
// offers it after the others.
//
// Records and sessions come from pools that live as long as the book (the
// worker clears both when a download stops). Held by value by VODWorker;
// engine thread only.
#ifndef TAVIK_VODADDRESSBOOK_H
#define TAVIK_VODADDRESSBOOK_H

#include <stdint.h>

#include "hashmap.h"
#include "linklist.h"
#include "nodepool.h"
#include "vodpeer.h"

class VODPacket;

class VODAddressBook {
public:
    VODAddressBook();

    // The peer list item of a router reply (u16 length, then 7-byte entries:
    // kind, IPv4 in network order, port little-endian) is read from the
    // packet: true when it is there and holds one or more whole entries.
    static bool listValid(VODPacket* packet);
    // A new list (entries as above, len a multiple of 7) replaces every
    // record without a session; addresses with a session, and repeats, are
    // skipped.
    void replace(const uint8_t* list, int len);

    // A session from the pool for the first available peer, its record now
    // connected; null when no peer is available.
    VODPeer* openSession();
    // The session goes back to the pool, reset. Its record becomes
    // available again, or with `forget` is dropped and its address
    // remembered. False when the session had no record.
    bool closeSession(VODPeer* session, bool forget);
    // The record of the connected peer at `addr`; null when none.
    VODPeerNode* connectedAt(const _PeerAddress& addr);

    // A new download: no address counts as given up.
    void clearForgotten() { m_forgottenCount = 0; }
    // Every record and session back to its pool, the pools emptied, the
    // remembered addresses dropped.
    void clear();

    const LinkList<LinkNode<VODPeerNode> >& available() const { return m_available; }
    int availableCount() const { return m_available.size(); }
    int otherCount() const { return m_other.size(); }
    int connectedCount() const { return m_connectedMap.size(); }

    VODAddressBook(const VODAddressBook&) = delete;
    VODAddressBook& operator=(const VODAddressBook&) = delete;

private:
    static const int kForgottenMax = 32;

    // Drops the records without a session.
    void clearUnconnected();
    void rememberForgotten(const _PeerAddress& addr);
    bool wasForgotten(const _PeerAddress& addr) const;

    NodePool<VODPeerNode> m_nodePool;
    NodePool<VODPeer> m_sessionPool;
    HashMap<_PeerAddress, LinkNode<VODPeerNode>, HashPeerAddressComputor> m_connectedMap;
    HashMap<_PeerAddress, LinkNode<VODPeerNode>, HashPeerAddressComputor> m_availableMap;
    LinkList<LinkNode<VODPeerNode> > m_available;
    LinkList<LinkNode<VODPeerNode> > m_other;
    // Addresses whose session was given up during this download, newest
    // last.
    _PeerAddress m_forgotten[kForgottenMax];
    int m_forgottenCount;
};

#endif
