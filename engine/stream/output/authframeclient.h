// AuthFrameClient: fetches the pause clip. When the tracker says the
// current stream is paused it downloads a short TS clip of that stream from
// the clip server over UDTSocket and keeps it. Once the worker passes in
// the live PAT and PMT it renumbers the clip's PAT, PMT and elementary PIDs
// to match, so the player sees one continuous stream whose PIDs never
// change. The TS output reads it through clip() and clipLength().
//
// Request (client to server, one message): u16 little-endian n, then the
// n-byte text {"uid":"U", "streamid":N}, each byte b sent as (~b + K) mod
// 256 with K the shared scramble constant (engine setting clip_scramble).
// Reply: u32 little-endian L (at most 0x200000), then L bytes of clip.
//
// An attempt (optional name lookup, connect, request, reply) is limited to
// 20 s; a failed attempt is retried 5 s later, without limit, while the
// stream stays paused. A resume or an uninit from any phase leaves no clip,
// socket, resolver or timer behind.
//
// Engine thread only: every call comes from the event loop (timers,
// transport events, name-lookup results) and from the worker.
#ifndef TAVIK_AUTHFRAMECLIENT_H
#define TAVIK_AUTHFRAMECLIENT_H

#include <stdint.h>

#include "addresslookup.h"
#include "serviceinterface.h"
#include "udtsocketevent.h"

class UDTSocket;

// The owner of the client (the worker), told when a whole clip is held.
class AuthFrameHost {
public:
    virtual ~AuthFrameHost() {}
    virtual void authFrameReady() = 0;
};

class AuthFrameClient : public ServiceInterface, public UDTSocketEvent, public AddressLookupCallback {
public:
    enum { TIMER_ATTEMPT = 0, TIMER_RETRY = 1 };
    static const int kAttemptMs = 20000;
    static const int kRetryMs = 5000;
    static const uint32_t kMaxClipLength = 0x200000;
    static const int kMaxHost = 63;
    static const int kMaxUid = 32;
    static const uint8_t kDefaultScramble = 0x5c;

    AuthFrameClient(EventLooper* looper, AuthFrameHost* owner);
    ~AuthFrameClient() override;

    // The server's host (name or dotted IPv4, 63 characters at most; longer
    // is refused), port, and the user id sent in the request (cut to 32
    // characters).
    void setAuthFrameServer(const char* host, int port, const char* uid);
    // The scramble constant shared with the server.
    void setScramble(uint8_t k) { m_scramble = k; }

    bool onInit() override;
    void onUninit() override;
    void onTimer(int id) override;

    // The stream turned paused: drops what an earlier pause left and starts
    // an attempt for `streamId`.
    void streamPause(int streamId);
    // The stream plays again: drops the clip and any attempt under way.
    void streamResume();
    // Rewrites the held clip's PAT, PMT and PIDs to those of the live
    // stream (`patPmt`: its PAT packet then its PMT packet, 376 bytes).
    // When either side cannot be parsed the clip keeps its own PIDs.
    void replacePids(const unsigned char* patPmt);

    // The clip held (null and 0 while none is complete). The length is a
    // multiple of 188 only when the server sent whole packets: readers take
    // whole packets.
    const uint8_t* clip() const { return m_clipLength > 0 ? m_clip : nullptr; }
    uint32_t clipLength() const { return m_clipLength; }

    // Diagnostics: attempts started, attempts failed, a transport, a lookup
    // or a retry/attempt timer under way.
    int attempts() const { return m_attempts; }
    int failures() const { return m_failures; }
    bool busy() const { return m_socket != nullptr || m_lookup.isPending() || m_timerAttempt || m_timerRetry; }

    // Finds the PMT, H.264 video and audio PIDs of a TS buffer. Only whole
    // 188-byte packets are looked at, and every table field read lies
    // inside its packet (a packet whose section does not fit is skipped).
    // False unless a PAT, then a PMT with a video and an audio stream, come
    // before the first invalid packet.
    static bool findPids(const unsigned char* data, int length, int* videoPid, int* audioPid, int* pmtPid);
    // Overwrites the PAT and the PMT packets of `data` (PMT PID `pmtPid`)
    // with the live ones and sets the video and audio PIDs to the live
    // PIDs; whole packets only, up to the first invalid packet.
    static void replace(unsigned char* data, int length, const unsigned char* patPmt, int pmtPid, int videoPid,
                        int audioPid, int liveVideoPid, int liveAudioPid);

    // UDTSocketEvent.
    bool onDataIn() override;
    void onConnected() override;
    void onError() override;
    void onClosed() override;
    // AddressLookupCallback.
    void onAddressLookedUp(bool ok, uint32_t ip) override;

private:
    void startRequest();
    void doConnect();
    void reqeustOk();
    void scheduleRetry();
    // Drops the lookup, the transport and the clip; received = 0.
    void dropAttempt();
    void startTimer(int id, int ms);
    void stopTimer(int id);

    uint8_t* m_clip;
    uint32_t m_clipLength;
    AddressLookup m_lookup;
    UDTSocket* m_socket;
    int m_streamId;
    uint32_t m_serverIp;  // network order
    uint16_t m_serverPort;
    char m_serverHost[kMaxHost + 1];
    char m_uid[kMaxUid + 1];
    uint32_t m_received;
    uint32_t m_announced;
    int m_clipVideoPid, m_clipAudioPid, m_clipPmtPid;
    AuthFrameHost* m_owner;
    uint8_t m_scramble;
    bool m_timerAttempt;
    bool m_timerRetry;
    int m_attempts;
    int m_failures;
};

#endif
