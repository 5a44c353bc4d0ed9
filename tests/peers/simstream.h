// One live channel as the operator's servers see it: a TS file, padded to
// whole 1316-byte chunks and played in a loop, numbered from a base chunk
// above 2^32 (a multiple of 64, so the 40-bit window fields are used), with
// a live edge that advances in real time at the file's rate. From it come
// the chunk-window record, the PAT and PMT, the stream keys (one per key
// period, derived from the stream id and the period) and the key lists.
// The record's key chunk, where a new reader starts, is one that holds the
// start of a key picture, so that a player decodes from its first bytes.
//
// Immutable after load(); the clock is passed in, so any thread may read.
#ifndef TAVIK_SIM_SIMSTREAM_H
#define TAVIK_SIM_SIMSTREAM_H

#include <stdint.h>

#include <string>
#include <vector>

const int kSimChunkSize = 1316;
const int kSimTsPacket = 188;

struct SimStreamConfig {
    uint16_t streamId = 101;
    uint64_t baseChunk = (1ull << 32) + 65536;  // multiple of 64
    double bytesPerSecond = 0;                  // 0: measured from the file's PCR
    double prerollSeconds = 90;                 // edge at start = base + this much
    double holdSeconds = 60;                    // what the sources still hold behind the edge
    double aheadSeconds = 20;                   // the range announced past the edge
    double keyPeriodSeconds = 10;
};

// The 28-byte chunk-window record's fields.
struct SimWindow {
    uint64_t realStart;
    uint64_t end;
    uint64_t start;
    uint64_t key;
    uint32_t startPts;
    uint32_t endPts;
};

// A source's block map: one bit per block of its range, set for blocks
// wholly produced. The range is the one the sources announce (up to the
// window record's end, at most 2560 blocks ending there), so that a request
// the source holds for a block not yet produced lies inside it.
struct SimBlockMap {
    static constexpr uint32_t kMaxBits = 2560;
    uint64_t first = 0;  // first block
    uint32_t bits = 0;   // a multiple of 8
    std::vector<uint8_t> map;
};

class SimStream {
public:
    // Reads the TS file. False with a message when it is not a TS file, has
    // no PAT and PMT, or the configuration is unusable.
    bool load(const std::string& path, const SimStreamConfig& config, int64_t startMs, std::string* error);

    uint16_t streamId() const { return config_.streamId; }
    uint64_t baseChunk() const { return config_.baseChunk; }
    double chunksPerSecond() const { return chunksPerSecond_; }
    double bytesPerSecond() const { return chunksPerSecond_ * kSimChunkSize; }
    int64_t fileChunks() const { return (int64_t)(data_.size() / kSimChunkSize); }
    uint64_t keyPeriod() const { return keyPeriod_; }

    // The first chunk not yet produced at `nowMs`.
    uint64_t edge(int64_t nowMs) const;
    SimWindow window(int64_t nowMs) const;
    SimBlockMap sourceMap(int64_t nowMs) const;
    void writeWindow(int64_t nowMs, uint8_t out[28]) const;
    // The first PAT and PMT packets of the file (376 bytes).
    const uint8_t* patPmt() const { return patPmt_; }
    // The clear bytes of a chunk (the file repeats); false below the base.
    bool chunk(uint64_t n, uint8_t out[kSimChunkSize]) const;
    // The stream key of key period p (chunks base + p * period on).
    void streamKey(uint64_t period, uint8_t out[16]) const;
    // The key that covers chunk n.
    bool keyFor(uint64_t n, uint8_t out[16]) const;
    // The clear live key list at `nowMs`: from the period that holds the
    // sources' first chunk to one whole period past the edge (at most 25
    // entries), padded to whole blocks.
    std::vector<uint8_t> liveKeyList(int64_t nowMs, uint8_t marker) const;
    // The time-shift key and its id.
    uint32_t timeShiftKeyId() const { return 1000u * config_.streamId + 1; }
    void timeShiftKey(uint8_t out[16]) const;

private:
    bool parseTables(std::string* error);
    bool measureRate();
    void findRandomAccess();
    // The latest chunk at or before n (and not below `floor`) where a
    // picture the decoder can start from begins; n itself when the file
    // marks none.
    uint64_t randomAccessAtOrBefore(uint64_t n, uint64_t floor) const;
    uint64_t chunksFor(double seconds) const;

    SimStreamConfig config_;
    std::vector<uint8_t> data_;
    uint8_t patPmt_[2 * kSimTsPacket] = {};
    double chunksPerSecond_ = 0;
    uint64_t keyPeriod_ = 0;
    int64_t startMs_ = 0;
    int pcrPid_ = -1;
    // File chunks holding the start of a key picture (the video packets
    // that carry the random-access flag), ascending.
    std::vector<int64_t> randomAccess_;
};

// Makes a short test channel at `path` (ffmpeg when it is installed, else
// a synthetic TS of PAT, PMT and timed private packets). False with a
// message when neither works.
bool simGenerateChannel(const std::string& path, std::string* error);

#endif
