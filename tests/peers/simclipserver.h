// The operator simulator's placeholder-clip server: the server side of the
// engine's reliable UDP transport on one UDP socket (any number of
// conversations, one per client address), answering a clip request with a
// TS clip made by ffmpeg (H.264 and AAC, PIDs other than the live
// channel's).
//
// The transport as this server speaks it (integers little-endian): a 9-byte
// header of type (codes in the .cpp's enum), the client's conversation id,
// sequence, acknowledgement and payload length, then up to 1391 payload
// bytes. Every CONNECT, repeats included, gets a CONNECT OK. The reply goes
// out as DATA numbered from 1, no more than 5 unacknowledged, each resent
// after 400 ms; the client's DATA is accepted in order (up to 10 ahead are
// kept) and acknowledged.
//
// Request: u16 n, then n bytes of {"uid":"U", "streamid":N}, each byte
// scrambled as (~b + K) mod 256. Reply: u32 L, then L clip bytes. What the
// reply is depends on the stream's mode (option --clip-fault, command
// "clip"): ok, unknown (DISCONNECT; also for any stream that is not a
// channel of the simulator and has no mode), overlong (L = 0x200001, then
// the clip), limit (L = 0x200000: the clip repeated, cut to that length),
// empty (L = 0), short (3 bytes of the length only), split (the length in
// two DATA packets of 2 bytes, then the clip), stall (the length and half
// the clip, nothing more), silent (the request is acknowledged, nothing
// more). --clip-loss drops that share of the
// datagrams in both directions (seeded, --clip-seed).
//
// Threads: the loop's thread for everything, except requests(),
// disconnects() and port(), which any thread may call.
#ifndef TAVIK_SIM_SIMCLIPSERVER_H
#define TAVIK_SIM_SIMCLIPSERVER_H

#include <netinet/in.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "simloop.h"
#include "simmodule.h"

class SimOptions;

// One request the server took.
struct ClipRequest {
    int64_t ms;  // monotonic
    uint32_t ip;
    uint16_t port;
    int streamId;
    std::string uid;
    std::string mode;  // what the server did
};

class SimClipServer : public SimModule, private SimSpeaker {
public:
    static void addOptions(SimOptions& options);
    // `streams`: the stream ids the server has clips for.
    SimClipServer(const SimOptions& options, std::vector<uint16_t> streams);
    ~SimClipServer() override;

    const char* name() const override { return "clip"; }
    bool start(SimLoop& loop) override;
    void stop() override;
    void describe(FILE* out) const override;
    bool command(const std::string& line) override;
    void describeCommands(FILE* out) const override;

    // Loop thread (or before start): the mode of one stream, or of every
    // known stream without a mode of its own when streamId is -1. False for
    // an unknown mode name.
    bool setMode(int streamId, const std::string& mode);

    // Any thread.
    uint16_t port() const;
    std::vector<ClipRequest> requests() const;
    // DISCONNECTs taken from clients.
    int disconnects() const;
    const std::vector<uint8_t>& clip() const { return clip_; }
    bool loaded() const { return !clip_.empty(); }

private:
    struct Outgoing {
        uint16_t seq;
        std::vector<uint8_t> payload;
        int64_t sentMs;  // 0 = never sent
    };
    struct Conversation {
        uint32_t ip;
        uint16_t port;
        uint16_t convId;
        uint16_t lastDelivered;     // the client's DATA taken in order
        std::map<uint16_t, std::vector<uint8_t>> ahead;  // out of order, by sequence
        std::vector<uint8_t> request;  // in-order bytes of the request
        bool answered;
        uint16_t nextSeq;
        std::deque<Outgoing> inFlight;  // unacknowledged, oldest first
        std::deque<std::vector<uint8_t>> pending;  // payloads not yet numbered
        int64_t lastHeardMs;
    };

    void onReadable();
    void onDatagram(const uint8_t* data, size_t len, uint32_t ip, uint16_t port);
    void onData(Conversation& c, uint16_t seq, const uint8_t* payload, size_t len);
    void onAck(Conversation& c, uint16_t ack);
    void onRequest(Conversation& c);
    // Queues bytes as DATA payloads of at most 1391 bytes; the bytes of
    // each call form packets of their own.
    void queue(Conversation& c, const uint8_t* data, size_t len);
    void transmit(Conversation& c);
    void tick();
    void sendPacket(const Conversation& c, uint8_t type, uint16_t seq, const uint8_t* payload, size_t len);
    bool lose();
    void record(const ClipRequest& r);

    std::string host_;
    int wantPort_;
    uint8_t scramble_;
    double loss_;
    std::mt19937 random_;
    std::vector<uint16_t> streams_;
    std::map<int, std::string> modes_;  // per stream; -1: the default
    std::string clipPath_;
    std::vector<uint8_t> clip_;

    SimLoop* loop_;
    int fd_;
    int tickTimer_;
    std::map<uint64_t, Conversation> conversations_;  // by address and port

    mutable std::mutex lock_;  // guards requests_, boundPort_ and disconnects_
    std::vector<ClipRequest> requests_;
    uint16_t boundPort_;
    int disconnects_;
};

// Makes the placeholder clip at `path` with ffmpeg: 2 s of H.264 and AAC
// whose PMT and elementary PIDs differ from the channel's. False with a
// message when ffmpeg cannot make it.
bool simGenerateClip(const std::string& path, std::string* error);

#endif
