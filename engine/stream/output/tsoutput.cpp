/*
 * Feeds one HTTP reader at a time with a transport stream, as far as its connection accepts bytes.
 * write() runs fixed stages: zeros that complete a cut packet, the PAT and PMT, the placeholder
 * clip, then decrypted chunks. A stage answering STEP_DONE lets the next one run, STEP_WAIT ends
 * the call with the connection kept, and STEP_CLOSED means it was closed. All progress is held in
 * the request, so a later call resumes at the exact byte, while the window, keys, tables and clip
 * are asked of the host anew.
 */
#include "tsoutput.h"

#include <string.h>

#include <algorithm>

#include "chunkwindow.h"
#include "controlhost.h"
#include "controlhttpactionpriv.h"
#include "httpconnection.h"
#include "logger.h"
#include "psocket.h"
#include "streamkeytable.h"

namespace {

const int kChunkSize = ControlHttpActionPriv::kChunkSize;
// A chunk's last 4 bytes travel in the clear; the 82 blocks before them
// are encrypted.
const int kEncryptedBytes = 1312;

}  // namespace

TsOutput::TsOutput(ControlHost* host) : m_host(host), m_bytesServed(0) {}

void TsOutput::restart(ControlHttpActionPriv* req) {
    // Whatever was cut (a chunk, the PAT and PMT, the clip), the packet it
    // was in is completed with zeros before anything new.
    padToPacket(req);
    req->position = -1;
    dropBatch(req);
    req->patPmtLeft = 0;
    req->clipSent = 0;
    // Another window may be another stream: its keys are looked up anew.
    req->keyReady = false;
    req->keyCount = 0;
    req->noKeyLogged = false;
}

void TsOutput::closeAfterPacket(ControlHttpActionPriv* req) {
    // The player keeps whole TS packets: the one being written is
    // completed with zeros before the connection closes.
    req->closing = true;
    req->position = 0;
    padToPacket(req);
    // If the zeros do not all fit now, write() sends the rest later and closes on seeing the
    // closing flag; on a send error writeZeroFill has already closed the connection.
    if (writeZeroFill(req) == STEP_DONE) req->conn->close();
}

void TsOutput::setWantWrite(ControlHttpActionPriv* req, bool on) {
    if (on) {
        req->conn->addEvent(PSocket::EVENT_WRITE);
    } else {
        req->conn->delEvent(PSocket::EVENT_WRITE);
    }
}

// Returns false once the connection has been closed, true while the reader is to be kept.
bool TsOutput::write(ControlHttpActionPriv* req) {
    // A cut packet is completed first, whatever follows.
    Step s = writeZeroFill(req);
    if (s != STEP_DONE) return s == STEP_WAIT;
    if (req->closing) {
        req->conn->close();
        return false;
    }
    if (!m_host->isStreamPaused() && m_host->liveWindow().span().isEmpty()) {
        // With nothing to send, write events are turned off so that the reader is not woken merely
        // because its socket has room.
        setWantWrite(req, false);
        return true;
    }
    if (req->position < 0) {
        startReader(req);
        // A segment of chunks 1000 up to 1100 against a window starting at 1200 gets position
        // 1200, past its end, so nothing of it can be served.
        if (req->position >= req->endLimit) {
            // The segment's range is no longer in the window.
            LOGD("write err2");
            req->conn->close();
            return false;
        }
    }
    s = writePatPmt(req);
    if (s != STEP_DONE) return s == STEP_WAIT;
    s = writeClip(req);
    if (s != STEP_DONE) return s == STEP_WAIT;
    return writeChunks(req) != STEP_CLOSED;
}

void TsOutput::startReader(ControlHttpActionPriv* req) {
    const ChunkWindow& w = m_host->liveWindow();
    // The latest of the four wins: with start 500, playStart 520, key chunk 530 and no segment
    // start (0), reading begins at 530.
    req->position = std::max(std::max(w.span().playStart, w.span().start), std::max(w.keyChunk(), req->startLimit));
    dropBatch(req);
    if (m_host->streamPatPmt() != nullptr) req->patPmtLeft = kPatPmtBytes;
}

// Body bytes must go out through here, because padToPacket derives the packet boundary from
// bytesSent. Fewer than len bytes may be taken, and callers keep the remainder; after false the
// connection is closed and nothing more may be written.
bool TsOutput::sendBytes(ControlHttpActionPriv* req, const uint8_t* data, int len, int* taken,
                         const char* errText) {
    int n = req->conn->send(reinterpret_cast<const char*>(data), len);
    if (n < 0) {
        LOGE("%s", errText);
        req->conn->close();
        return false;
    }
    req->bytesSent += n;
    m_bytesServed += n;
    *taken = n;
    return true;
}

TsOutput::Step TsOutput::writeZeroFill(ControlHttpActionPriv* req) {
    static const uint8_t kZeros[kTsPacket] = {0};
    if (req->zeroLeft == 0) return STEP_DONE;
    int taken = 0;
    if (!sendBytes(req, kZeros, req->zeroLeft, &taken, "write 2 client err1!")) return STEP_CLOSED;
    req->zeroLeft -= taken;
    if (req->zeroLeft == 0) return STEP_DONE;
    setWantWrite(req, true);
    return STEP_WAIT;
}

TsOutput::Step TsOutput::writePatPmt(ControlHttpActionPriv* req) {
    if (req->patPmtLeft == 0) return STEP_DONE;
    const uint8_t* patPmt = m_host->streamPatPmt();
    if (patPmt == nullptr) {
        // The tables went with the stream: complete the packet instead.
        req->patPmtLeft = 0;
        padToPacket(req);
        return writeZeroFill(req);
    }
    if (req->patPmtLeft == kPatPmtBytes) LOGD("write pat pmt %d %x", req->patPmtLeft, patPmt[0]);
    int taken = 0;
    // Resumes where the last write stopped: after 200 of 376 bytes, patPmtLeft is 176 and the
    // offset is 200.
    if (!sendBytes(req, patPmt + kPatPmtBytes - req->patPmtLeft, req->patPmtLeft, &taken, "write 2 client err!"))
        return STEP_CLOSED;
    req->patPmtLeft -= taken;
    if (req->patPmtLeft == 0) return STEP_DONE;
    setWantWrite(req, true);
    return STEP_WAIT;
}

TsOutput::Step TsOutput::writeClip(ControlHttpActionPriv* req) {
    // A chunk partly written is finished first, or the clip would begin in the middle of a packet.
    // Chunks hold whole packets, so between two chunks the clip may start.
    if (req->bufferSent != 0) return STEP_DONE;
    bool paused = m_host->isStreamPaused();
    // A clip already begun is still looked at after the pause ends, so that its cut packet is
    // completed before chunks follow.
    if (!paused && req->clipSent == 0) return STEP_DONE;
    int len = 0;
    const uint8_t* clip = m_host->clipBytes(&len);
    if (clip == nullptr || len < 0) len = 0;
    len -= len % kTsPacket;  // whole packets only
    if (req->clipSent > len) {
        // The clip went (resume) or changed under the reader.
        req->clipSent = 0;
        padToPacket(req);
        Step s = writeZeroFill(req);
        if (s != STEP_DONE || !paused) return s;
    }
    if (req->clipSent == 0) LOGD("write auth frame");  // once per pass of the clip
    // The reader goes on with the next chunk to arrive.
    req->position = m_host->liveWindow().finishedChunk();
    dropBatch(req);
    int left = len - req->clipSent;
    if (left == 0) {
        req->clipSent = 0;
        setWantWrite(req, false);
        return STEP_WAIT;
    }
    int taken = 0;
    if (!sendBytes(req, clip + req->clipSent, left, &taken, "write err1")) return STEP_CLOSED;
    if (taken == left) {
        // The next pass starts from the first byte, but only when write() is called again, as
        // write events are turned off here.
        req->clipSent = 0;
        setWantWrite(req, false);
    } else {
        req->clipSent += taken;
        setWantWrite(req, true);
    }
    return STEP_WAIT;
}

TsOutput::Step TsOutput::writeChunks(ControlHttpActionPriv* req) {
    const ChunkWindow& w = m_host->liveWindow();
    // Being level with endChunk is allowed: that reader has caught up and waits. One that fell
    // behind startChunk has lost data and is closed.
    if (req->position < w.startChunk() || req->position > w.endChunk()) {
        LOGD("reader at %lld out of the window %lld-%lld", (long long)req->position, (long long)w.startChunk(),
             (long long)w.endChunk());
        req->conn->close();
        return STEP_CLOSED;
    }
    bool paused = m_host->isStreamPaused();
    while (req->position < w.finishedChunk()) {
        if (req->batchChunks == 0) {
            // Without the chunk's own key the reader waits: new keys or
            // new chunks call it again.
            if (!findKey(req) || !decryptChunk(req)) {
                setWantWrite(req, false);
                return STEP_WAIT;
            }
        }
        int left = req->batchChunks * kChunkSize - req->bufferSent;
        int taken = 0;
        if (!sendBytes(req, req->buffer + req->batchOffset + req->bufferSent, left, &taken, "write 2 client err2!"))
            return STEP_CLOSED;
        // The bytes taken may end inside a chunk. From a batch of 16 with 5000 taken, done is 3
        // and bufferSent 1052; position moves up 3, 13 chunks remain, and the next write starts at
        // 3948 + 1052 = 5000.
        int done = (req->bufferSent + taken) / kChunkSize;
        req->bufferSent = (req->bufferSent + taken) % kChunkSize;
        req->position += done;
        req->batchChunks -= done;
        req->batchOffset += done * kChunkSize;
        if (req->position >= req->endLimit) {
            LOGD("write err2");
            req->conn->close();
            return STEP_CLOSED;
        }
        if (taken < left) {
            setWantWrite(req, true);
            return STEP_WAIT;
        }
        // While paused, one batch is written per call, so that the next write() can turn to the
        // clip.
        if (paused) {
            setWantWrite(req, true);
            return STEP_WAIT;
        }
    }
    setWantWrite(req, false);
    return STEP_WAIT;
}

bool TsOutput::findKey(ControlHttpActionPriv* req) {
    // The unsigned difference tests both ends at once. For a key from 1000 covering 100 chunks,
    // 1099 gives 99 and passes, 1100 gives 100 and fails, and 999 wraps to a huge number and
    // fails.
    if (req->keyReady && (uint64_t)req->position - (uint64_t)req->keyStart < req->keyCount) return true;
    const StreamKeyEntry* e = m_host->streamKeys().find(req->position);
    if (e == nullptr) {
        if (!req->noKeyLogged) LOGD("no key! can not play");
        req->noKeyLogged = true;
        return false;
    }
    req->noKeyLogged = false;
    req->keyReady = req->cipher.setDecryptKey(e->key);
    req->keyStart = (int64_t)e->startChunk;
    req->keyCount = e->chunkCount;
    return req->keyReady;
}

bool TsOutput::decryptChunk(ControlHttpActionPriv* req) {
    const ChunkWindow& w = m_host->liveWindow();
    int64_t n = std::min(w.finishedChunk(), req->endLimit) - req->position;
    // The cipher holds one key, so a batch stops where that key's range ends: at position 1090
    // with a key for 1000 to 1099, at most 10 chunks are taken.
    n = std::min(n, req->keyStart + (int64_t)req->keyCount - req->position);
    n = std::min<int64_t>(n, ControlHttpActionPriv::kBatchChunks);
    int count = 0;
    for (; count < n; ++count) {
        const uint8_t* chunk = w.chunkData(req->position + count);
        uint8_t* out = req->buffer + count * kChunkSize;
        if (chunk == nullptr || !req->cipher.run(chunk, out, kEncryptedBytes)) {
            LOGE("chunk %lld cannot be decrypted", (long long)(req->position + count));
            // The chunks before the bad one still form a batch; only a failure on the first makes
            // the reader wait.
            break;
        }
        memcpy(out + kEncryptedBytes, chunk + kEncryptedBytes, kChunkSize - kEncryptedBytes);
    }
    req->batchChunks = count;
    req->batchOffset = 0;
    req->bufferSent = 0;
    return count > 0;
}

// Position is not moved, so a chunk cut midway would be sent again from its start; restart
// therefore pads the cut packet before calling this.
void TsOutput::dropBatch(ControlHttpActionPriv* req) {
    req->batchChunks = 0;
    req->batchOffset = 0;
    req->bufferSent = 0;
}

void TsOutput::padToPacket(ControlHttpActionPriv* req) {
    // After 1000 bytes, 60 lie in the open packet and 128 zeros are owed; the outer remainder
    // turns a full 188 into 0 when already aligned. Recomputing during a fill gives just what is
    // still missing.
    req->zeroLeft = (int)((kTsPacket - req->bytesSent % kTsPacket) % kTsPacket);
    // Said once per fill, not at every attempt to write it.
    if (req->zeroLeft != 0) LOGD("write null: %d", req->zeroLeft);
}
