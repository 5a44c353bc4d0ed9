// ControlHttpAction: the engine's local control API, registered under
// "/ctrl" and as the HTTP server's default action. Through it the player
// starts and stops the live stream and reads it: either as one endless
// MPEG-TS (PAT and PMT first, then the chunks one after another, each
// decrypted with the key of its range; the placeholder clip during a pause)
// or as a live HLS playlist, each segment a run of chunks. It also answers
// with the PTS figures, the peers and the speeds.
//
// Commands (the last path segment): "play" or "" (the path "/"), "m3u8ts",
// "m3u8", "pts", "file", "stop", "peer", "puller", "key", "stat". Numeric
// parameters are decimal digits only, within their type's range; anything
// else is answered 400. Parameter values are read only through the
// size-checked HttpConnection::getParam.
//
// "file" (video on demand) stops live play and hands the request to the
// host's VOD worker, which answers it; without one it is answered 400.
//
// When the HTTP server's socket table is full (onSocketsFull), a "puller"
// connection is closed first (the oldest), else the oldest kept request
// when more than the httpReadersPerStream setting are kept, so that
// clients that never read cannot keep control requests out.
//
// Engine thread only. Readers are pushed by the worker (sendDataAll after
// new chunks, resetWriters after a window reset, sendM3U8All after the
// first window) and pull on their socket's write events while the socket
// refuses part of a write; a reader that has caught up waits with write
// events off.
#ifndef TAVIK_CONTROLHTTPACTION_H
#define TAVIK_CONTROLHTTPACTION_H

#include <stdint.h>

#include "controlhttpactionpriv.h"
#include "httpaction.h"
#include "linklist.h"
#include "tsoutput.h"

class ControlHost;
class HttpConnection;

class ControlHttpAction : public HttpAction {
public:
    enum Mode { MODE_NONE = 0, MODE_LIVE = 1, MODE_VOD = 2 };
    static const int kChunkSize = 1316;
    static const int kSegmentChunks = 1500;  // playlist segment length
    static const int kDefaultTrackerPort = 21212;
    static const int kTrackerHostSize = 32;
    static const int kKeySize = 64;  // the user key: at most 63 characters

    explicit ControlHttpAction(ControlHost* host);
    // Closes every kept request (their connections go with them).
    ~ControlHttpAction() override;

    void destoryData(void* data) override;
    bool doService(HttpConnection* conn, void* data) override;
    bool onSocketsFull() override;

    // Starts stream streamId (time-shifted when shiftPts is not 0) unless
    // that stream is already on live; tracker is "host[:port]" or null.
    void startPlay(uint16_t streamId, int shiftPts, const char* tracker);
    // After a window reset or a stream switch: TS readers start again (PAT
    // and PMT, then the new window's chunks) after completing the TS packet
    // they were cut in; the playlist sequence base takes the last number.
    void resetWriters();
    // Readers that wrote the whole clip (clipLength bytes) may write it again.
    void resetAuthFrame(int clipLength);
    // Lets every TS reader write what it can (new chunks, pause, resume,
    // new keys, the clip).
    void sendDataAll();
    // Answers every waiting playlist request (after the first window).
    void sendM3U8All();
    // The smallest position other than 0 among the requests (-1 counts for
    // one that has not started); -1 when there is none.
    int64_t getMinChunk() const;
    // The largest position among the requests; 0 when none is above 0.
    int64_t getMaxChunk() const;
    // Closes every kept request. A TS reader cut inside a TS packet first
    // gets the zeros that complete it (as its socket takes them).
    void closeAll();
    void closeRequest(ControlHttpActionPriv* req);
    // Closes (after completing their cut TS packet) the TS readers whose
    // position lies before chunk: the sources no longer hold it, and
    // waiting for them would force a window reset on every other reader.
    void closeReadersBehind(int64_t chunk);
    // The tracker killed the stream: the readers are closed, nothing plays.
    void streamKilled();

    // A Range header value "bytes=START-[END]" or "bytes=-N". False when it
    // is not of that form or END < START; an open range gives length 0, a
    // suffix of N bytes start -N and length 0 (the file's size decides).
    static bool getRange(const char* text, int64_t* start, int64_t* length);

    int mode() const { return m_mode; }
    // TS and clip bytes written to readers since construction.
    int64_t bytesServed() const { return m_output.bytesServed(); }
    int requestCount() const { return m_requests.size(); }
    int pullerCount() const { return m_pullers.size(); }

    // One TS reader writes what it can (TsOutput). False when its
    // connection was closed (the request is gone).
    bool sendData2Ctrl(ControlHttpActionPriv* req);
    // One playlist request: answered and closed (false) once a window is
    // placed; true while it waits.
    bool sendM3U8(ControlHttpActionPriv* req);

private:
    bool serveNew(HttpConnection* conn);
    bool servePlay(HttpConnection* conn);
    bool serveSegment(HttpConnection* conn);
    bool servePlaylist(HttpConnection* conn);
    bool servePts(HttpConnection* conn);
    bool serveFile(HttpConnection* conn);
    bool serveStop(HttpConnection* conn);
    bool serveKey(HttpConnection* conn);
    bool dumpPeers(HttpConnection* conn);
    bool sendStat(HttpConnection* conn);

    // A new TS reader: kept, header "Content-Type: video" sent at once.
    ControlHttpActionPriv* newReader(HttpConnection* conn);
    ControlHttpActionPriv* keep(HttpConnection* conn);

    // Closes the request once the TS packet being written is completed.
    void finishAndClose(ControlHttpActionPriv* req);

    ControlHost* m_host;
    LinkList<LinkNode<ControlHttpActionPriv> > m_requests;  // oldest first
    LinkList<LinkNode<ControlHttpActionPriv> > m_pullers;   // oldest first
    int m_mode;
    uint32_t m_seqBase;  // playlist sequence base: 0 at a stream start
    uint32_t m_lastSeq;  // sequence number of the last segment listed
    TsOutput m_output;
};

#endif
