// TsOutput: what a TS reader of the control API (a ControlHttpActionPriv
// with a live connection) gets written, and in which order: the zeros owed
// to complete a TS packet that a reset or a close cut, the PAT and PMT, the
// placeholder clip while the stream is paused (whole packets), then chunks
// from the window, decrypted under the stream key that covers each, up to
// 16 per write. A reader the socket refuses part of a write waits for
// write events; one that has caught up, or has no key for its next chunk,
// waits with them off until the worker pushes it again.
//
// Held by value by ControlHttpAction, which keeps the requests and decides
// when each one writes. Engine thread only.
#ifndef TAVIK_TSOUTPUT_H
#define TAVIK_TSOUTPUT_H

#include <stdint.h>

class ControlHost;
class ControlHttpActionPriv;

class TsOutput {
public:
    static const int kTsPacket = 188;
    static const int kPatPmtBytes = 376;  // one PAT and one PMT packet

    explicit TsOutput(ControlHost* host);

    // The reader writes what it can. False when its connection was closed
    // (the request is gone).
    bool write(ControlHttpActionPriv* req);
    // The reader starts over at the next write (a window reset or a stream
    // switch): it owes the zeros of its cut packet, and its position, batch,
    // PAT/PMT and clip progress and key are dropped.
    void restart(ControlHttpActionPriv* req);
    // The reader closes once the TS packet it is in is complete: at once
    // when nothing is owed, else when its socket has taken the zeros.
    void closeAfterPacket(ControlHttpActionPriv* req);

    // TS and clip bytes written to readers since construction.
    int64_t bytesServed() const { return m_bytesServed; }

    TsOutput(const TsOutput&) = delete;
    TsOutput& operator=(const TsOutput&) = delete;

private:
    // What a step of the output did.
    enum Step { STEP_DONE, STEP_WAIT, STEP_CLOSED };

    void startReader(ControlHttpActionPriv* req);
    Step writeZeroFill(ControlHttpActionPriv* req);
    Step writePatPmt(ControlHttpActionPriv* req);
    Step writeClip(ControlHttpActionPriv* req);
    Step writeChunks(ControlHttpActionPriv* req);
    // Sends len bytes; false (after closing) on a socket error. *taken gets
    // the count written.
    bool sendBytes(ControlHttpActionPriv* req, const uint8_t* data, int len, int* taken, const char* errText);
    // Owes the reader the zero bytes that complete its current TS packet.
    void padToPacket(ControlHttpActionPriv* req);
    // The key that covers the reader's position; false when none does.
    bool findKey(ControlHttpActionPriv* req);
    // Decrypts the held chunks from the reader's position on (at most a
    // batch, all under its key) into its buffer; false when none can be.
    bool decryptChunk(ControlHttpActionPriv* req);
    void dropBatch(ControlHttpActionPriv* req);
    void setWantWrite(ControlHttpActionPriv* req, bool on);

    ControlHost* m_host;
    int64_t m_bytesServed;
};

#endif
