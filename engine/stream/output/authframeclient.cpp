/*
 * Fetches a clip with one connection per attempt and later rewrites its PIDs in place. streamPause
 * leads to startRequest, then directly or through the name lookup to doConnect; onConnected sends
 * the request, and onDataIn gathers the reply over as many calls as it takes, until reqeustOk
 * publishes the clip. Failures meet in scheduleRetry, or are left to the attempt timer when no
 * event will follow. A null m_clip means the reply's length is still awaited, and m_clipLength
 * stays 0 until the last byte is in, so clip() hides a half-received buffer.
 */
#include "authframeclient.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "logger.h"
#include "ls.h"
#include "tspacket.h"
#include "udtsocket.h"

namespace {

const int kTs = kTsPacketSize;

// The validity test of both the scan and the rewrite: sync byte, no
// transport error, and a payload or an adaptation field.
bool packetValid(const unsigned char* p) { return p[0] == 0x47 && (p[1] & 0x80) == 0 && (p[3] & 0x30) != 0; }

int pid13(const unsigned char* p) { return ((p[0] & 0x1f) << 8) | p[1]; }
int len12(const unsigned char* p) { return ((p[0] & 0x0f) << 8) | p[1]; }

// Appends `uid` to `out` as the inside of a JSON string.
int escapeJson(const char* uid, char* out, int size) {
    int n = 0;
    for (const unsigned char* s = (const unsigned char*)uid; *s != '\0'; ++s) {
        char one[8];
        int k;
        if (*s == '"' || *s == '\\') {
            k = snprintf(one, sizeof(one), "\\%c", *s);
        } else if (*s < 0x20) {
            k = snprintf(one, sizeof(one), "\\u%04x", *s);
        } else {
            one[0] = (char)*s;
            k = 1;
        }
        // An escape goes in whole or not at all: the loop stops when the next piece and the final
        // NUL no longer both fit.
        if (n + k >= size) break;
        memcpy(out + n, one, (size_t)k);
        n += k;
    }
    out[n] = '\0';
    return n;
}

}  // namespace

AuthFrameClient::AuthFrameClient(EventLooper* looper, AuthFrameHost* owner)
    : ServiceInterface(looper),
      m_clip(nullptr),
      m_clipLength(0),
      m_lookup(this),
      m_socket(nullptr),
      m_streamId(0),
      m_serverIp(0),
      m_serverPort(0),
      m_received(0),
      m_announced(0),
      m_clipVideoPid(0),
      m_clipAudioPid(0),
      m_clipPmtPid(0),
      m_owner(owner),
      m_scramble(kDefaultScramble),
      m_timerAttempt(false),
      m_timerRetry(false),
      m_attempts(0),
      m_failures(0) {
    m_serverHost[0] = '\0';
    m_uid[0] = '\0';
}

AuthFrameClient::~AuthFrameClient() { dropAttempt(); }

void AuthFrameClient::setAuthFrameServer(const char* host, int port, const char* uid) {
    if (host != nullptr && strlen(host) <= (size_t)kMaxHost) {
        snprintf(m_serverHost, sizeof(m_serverHost), "%s", host);
    } else {
        LOGE("clip server host too long");
        m_serverHost[0] = '\0';
    }
    m_serverPort = (uint16_t)port;
    snprintf(m_uid, sizeof(m_uid), "%s", uid != nullptr ? uid : "");
}

bool AuthFrameClient::onInit() { return true; }

void AuthFrameClient::onUninit() {
    dropAttempt();
    // dropAttempt frees the buffer but leaves m_clipLength as it was; it must be zeroed alongside,
    // or clipLength() would report a clip that is gone.
    m_clipLength = 0;
    stopTimer(TIMER_RETRY);
    stopTimer(TIMER_ATTEMPT);
}

void AuthFrameClient::streamPause(int streamId) {
    m_streamId = streamId;
    dropAttempt();
    m_clipLength = 0;
    stopTimer(TIMER_RETRY);
    startRequest();
}

void AuthFrameClient::streamResume() {
    dropAttempt();
    m_clipLength = 0;
    stopTimer(TIMER_RETRY);
    stopTimer(TIMER_ATTEMPT);
}

void AuthFrameClient::onTimer(int id) {
    if (id == TIMER_RETRY) {
        stopTimer(TIMER_RETRY);
        startRequest();
    } else if (id == TIMER_ATTEMPT) {
        LOGD("clip attempt timed out");
        scheduleRetry();
    }
}

// ---- one attempt ----

void AuthFrameClient::startRequest() {
    m_attempts++;
    // The limit is armed before anything can fail, since the early returns here and in doConnect
    // rely on it to reach scheduleRetry.
    startTimer(TIMER_ATTEMPT, kAttemptMs);
    if (m_serverHost[0] == '\0') return;  // nothing to ask: the limit retries
    if (isIpAddr(m_serverHost)) {
        m_serverIp = inet_addr(m_serverHost);
        doConnect();
        return;
    }
    m_lookup.start(m_looper, m_serverHost);
}

void AuthFrameClient::onAddressLookedUp(bool ok, uint32_t ip) {
    if (!ok) {
        scheduleRetry();
        return;
    }
    m_serverIp = ip;
    doConnect();
}

void AuthFrameClient::doConnect() {
    m_socket = new UDTSocket(m_looper);
    m_socket->setCallback(this);
    if (!m_socket->open((unsigned short)0) || !m_socket->connect(m_serverIp, m_serverPort)) {
        // No event will come: the attempt's limit retries.
        LOGE("clip transport refused");
        delete m_socket;
        m_socket = nullptr;
        return;
    }
    LOGD("connect2 %s:%d", int2addr(m_serverIp), m_serverPort);
}

// Builds the text two bytes in, leaving room for its length, then scrambles the text alone. With
// uid "abc" and stream 7 the text is 27 bytes, the prefix is 1b 00 and 29 bytes are sent.
void AuthFrameClient::onConnected() {
    char uid[kMaxUid * 6 + 1];
    escapeJson(m_uid, uid, (int)sizeof(uid));
    char request[2 + sizeof(uid) + 64];
    int n = snprintf(request + 2, sizeof(request) - 2, "{\"uid\":\"%s\", \"streamid\":%d}", uid, m_streamId);
    if (n < 0 || n >= (int)sizeof(request) - 2) return;  // cannot happen with the sizes above
    request[0] = (char)(n & 0xff);
    request[1] = (char)((n >> 8) & 0xff);
    // With the default constant 0x5c, '{' (0x7b) inverts to 0x84 and goes out as 0xe0; the casts
    // keep the sum modulo 256.
    for (int i = 0; i < n; ++i) request[2 + i] = (char)(uint8_t)(~(uint8_t)request[2 + i] + m_scramble);
    // A request fits in the send slots of an idle connection.
    if (m_socket->send(request, n + 2) != n + 2) {
        LOGE("clip request not queued");
        scheduleRetry();
        return;
    }
    m_socket->setWantRead(true);
}

bool AuthFrameClient::onDataIn() {
    if (m_socket == nullptr) return false;
    if (m_clip == nullptr) {
        unsigned char len[4];
        int got = m_socket->recv((char*)len, 4);
        uint32_t value = got == 4 ? (uint32_t)len[0] | (uint32_t)len[1] << 8 | (uint32_t)len[2] << 16 |
                                        (uint32_t)len[3] << 24
                                  : 0;
        // The four length bytes must come in one read; a shorter read fails the attempt. The cap
        // is tested before the allocation, so a reply cannot make it exceed 2 MiB.
        if (got != 4 || value > kMaxClipLength) {
            LOGD("clip length refused (%d bytes, %u)", got, value);
            onError();
            return false;
        }
        m_announced = value;
        // A length of 0 still needs a non-null buffer, since null means the length has not been
        // read; the reply is then complete at once.
        m_clip = new uint8_t[value > 0 ? value : 1];
        m_received = 0;
        LOGD("totalLen : %u", value);
    }
    uint32_t missing = m_announced - m_received;
    if (missing > 0) {
        int got = m_socket->recv((char*)m_clip + m_received, (int)missing);
        if (got < 0) {
            onError();
            return false;
        }
        m_received += (uint32_t)got;
        if ((uint32_t)got < missing) return true;
    }
    reqeustOk();
    return false;
}

// The connection goes but the buffer stays. The length is set before authFrameReady, so that the
// owner finds the clip in place when told.
void AuthFrameClient::reqeustOk() {
    m_clipLength = m_announced;
    stopTimer(TIMER_ATTEMPT);
    delete m_socket;
    m_socket = nullptr;
    if (m_owner != nullptr) m_owner->authFrameReady();
}

void AuthFrameClient::onError() {
    LOGD("onError");
    scheduleRetry();
}

void AuthFrameClient::onClosed() { onError(); }

void AuthFrameClient::scheduleRetry() {
    m_failures++;
    stopTimer(TIMER_ATTEMPT);
    // A half-filled buffer is thrown away too: the next attempt asks for the clip from its first
    // byte.
    dropAttempt();
    m_clipLength = 0;
    stopTimer(TIMER_RETRY);
    startTimer(TIMER_RETRY, kRetryMs);
}

void AuthFrameClient::dropAttempt() {
    m_lookup.cancel();
    delete m_socket;
    m_socket = nullptr;
    delete[] m_clip;
    m_clip = nullptr;
    m_received = 0;
}

void AuthFrameClient::startTimer(int id, int ms) {
    setTimer(id, ms);
    (id == TIMER_ATTEMPT ? m_timerAttempt : m_timerRetry) = true;
}

void AuthFrameClient::stopTimer(int id) {
    killTimer(id);
    (id == TIMER_ATTEMPT ? m_timerAttempt : m_timerRetry) = false;
}

// ---- PIDs ----

bool AuthFrameClient::findPids(const unsigned char* data, int length, int* videoPid, int* audioPid, int* pmtPid) {
    *videoPid = *audioPid = *pmtPid = 0;
    if (data == nullptr || length < kTs) return false;
    int state = 0;
    TsPacket packet;
    for (int at = 0; at + kTs <= length; at += kTs) {
        const unsigned char* p = data + at;
        if (!packetValid(p)) return false;
        packet.setData(const_cast<unsigned char*>(p));  // read only
        int pid = packet.getPid();
        int room = 0;
        if (state == 0) {
            if (pid != 0) continue;
            const unsigned char* s = packet.getSection(&room);
            // The program loop starts 8 bytes in; program 0 is the network
            // PID, the next entry names the PMT.
            int entry = 8;
            if (s == nullptr || room < entry + 4) continue;
            // With entries 00 00 e0 10 and 00 01 e1 00, the first is passed over and the second
            // gives PMT PID 0x100.
            if (s[entry] == 0 && s[entry + 1] == 0) {
                entry += 4;
                if (room < entry + 4) continue;
            }
            *pmtPid = pid13(s + entry + 2);
            state = 1;
        } else {
            if (pid != *pmtPid || !packet.getPayloadUnitStart()) continue;
            const unsigned char* s = packet.getSection(&room);
            if (s == nullptr || room < 12) continue;
            // A PCR PID of 0x1fff means the program has no clock reference; such a PMT is passed
            // over and the search goes on.
            if (pid13(s + 8) == 0x1fff) continue;
            int sectionLength = len12(s + 1);
            int pos = 12 + len12(s + 10);
            // The section length counts from byte 3 and takes in the 4-byte CRC. With length 23
            // and no program descriptors, entries at 12 and 17 are read and pos 22 ends the loop.
            // The test against room keeps the reads inside the packet.
            while (pos < sectionLength - 2 && pos + 5 <= room) {
                int type = s[pos];
                int esPid = pid13(s + pos + 1);
                // When several streams of a kind are listed, the last one wins.
                if (type == 0x1b) {
                    *videoPid = esPid;
                } else if (type == 0x03 || type == 0x04 || type == 0x0f || type == 0x81) {
                    *audioPid = esPid;
                }
                pos += 5 + len12(s + pos + 3);
            }
            return *videoPid != 0 && *audioPid != 0;
        }
    }
    return false;
}

void AuthFrameClient::replace(unsigned char* data, int length, const unsigned char* patPmt, int pmtPid, int videoPid,
                              int audioPid, int liveVideoPid, int liveAudioPid) {
    LOGD("replace");
    TsPacket packet;
    for (int at = 0; at + kTs <= length; at += kTs) {
        unsigned char* p = data + at;
        if (!packetValid(p)) return;
        packet.setData(p);
        // The PID is read once, before any change, so overlapping numbers are not mapped twice:
        // with clip video 0x100 and audio 0x101 against live 0x101 and 0x100, the two simply swap.
        int pid = packet.getPid();
        if (pid == 0) {
            memcpy(p, patPmt, kTs);
        } else if (pid == pmtPid) {
            // The whole packet is copied, header included, so it also takes on the live PMT PID;
            // that is why replace is not given that PID.
            memcpy(p, patPmt + kTs, kTs);
        } else if (pid == videoPid) {
            packet.setPid(liveVideoPid);
        } else if (pid == audioPid) {
            packet.setPid(liveAudioPid);
        }
    }
}

void AuthFrameClient::replacePids(const unsigned char* patPmt) {
    if (m_clip == nullptr || m_clipLength == 0 || patPmt == nullptr) return;
    // Looked up afresh at each call, so a clip already rewritten is matched by its present PIDs.
    if (!findPids(m_clip, (int)m_clipLength, &m_clipVideoPid, &m_clipAudioPid, &m_clipPmtPid)) {
        LOGD("clip pids not found: played as it is");
        return;
    }
    int liveVideo = 0, liveAudio = 0, livePmt = 0;
    if (!findPids(patPmt, 2 * kTs, &liveVideo, &liveAudio, &livePmt)) {
        LOGD("live pat/pmt not usable: clip played as it is");
        return;
    }
    replace(m_clip, (int)m_clipLength, patPmt, m_clipPmtPid, m_clipVideoPid, m_clipAudioPid, liveVideo, liveAudio);
}
