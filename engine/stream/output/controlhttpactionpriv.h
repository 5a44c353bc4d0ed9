// ControlHttpActionPriv: the control API's state for one kept request: a
// TS reader (the endless stream, or one playlist segment), a playlist
// request waiting for the first window, a file request, or a "puller"
// connection (held open, unanswered). Created by ControlHttpAction when
// it keeps a request, made the connection's private data, and deleted by
// the action's destoryData when the connection goes.
//
// Engine thread only.
#ifndef TAVIK_CONTROLHTTPACTIONPRIV_H
#define TAVIK_CONTROLHTTPACTIONPRIV_H

#include <stdint.h>

#include "aesecb.h"
#include "linklist.h"

class HttpConnection;
class VODHttpPuller;

class ControlHttpActionPriv {
public:
    static const int kChunkSize = 1316;  // 7 TS packets
    // Chunks decrypted ahead and written in one go: one write per chunk
    // would cost a system call per 1316 bytes.
    static const int kBatchChunks = 16;
    // The end of a reader that has no end.
    static const int64_t kNoEnd = 0x1FFFFFFF00000000LL;

    explicit ControlHttpActionPriv(HttpConnection* connection)
        : position(-1),
          zeroLeft(0),
          patPmtLeft(0),
          node(this),
          conn(connection),
          batchChunks(0),
          batchOffset(0),
          bufferSent(0),
          keyStart(0),
          keyCount(0),
          keyReady(false),
          noKeyLogged(false),
          startLimit(0),
          endLimit(kNoEnd),
          isM3U8(false),
          cntid(0),
          clipSent(0),
          bytesSent(0),
          closing(false),
          isPuller(false),
          puller(nullptr) {}

    int64_t position;     // next chunk to write; -1: not started
    int zeroLeft;         // zero bytes still owed to complete a cut TS packet
    int patPmtLeft;       // bytes of the PAT and PMT still to write
    LinkNode<ControlHttpActionPriv> node;  // place in the action's requests
    HttpConnection* conn;
    // Decrypted chunks from position on: batchChunks of them, the one at
    // position starting at batchOffset.
    uint8_t buffer[kBatchChunks * kChunkSize];
    int batchChunks;
    int batchOffset;
    int bufferSent;              // bytes of the chunk at position already written
    int64_t keyStart;            // first chunk of the key held
    uint32_t keyCount;           // chunks that key covers
    bool keyReady;               // cipher holds that key
    bool noKeyLogged;            // "no key" said once for the current wait
    AesEcb cipher;               // decryption schedule of the key held
    int64_t startLimit;          // first chunk (playlist segment)
    int64_t endLimit;            // the chunk at which the reader ends
    bool isM3U8;                 // a playlist request
    int cntid;                   // the play request's "cntid"; kept only
    int clipSent;                // bytes of the placeholder clip written
    int64_t bytesSent;           // body bytes written, for packet alignment
    bool closing;                // closes once its cut packet is completed
    bool isPuller;          // a "puller" connection: never written to
    VODHttpPuller* puller;       // a "file" request: its writer (null before and after)

private:
    ControlHttpActionPriv(const ControlHttpActionPriv&) = delete;
    ControlHttpActionPriv& operator=(const ControlHttpActionPriv&) = delete;
};

#endif
