/*
 * Turns a TS file into an endless numbered channel whose state at any moment is computed from the
 * clock passed in. load() must succeed first: it finds the tables and the clock PID, settles the
 * chunk rate, pads the data and indexes the key pictures, in that order because later steps use
 * earlier results. After that, edge() maps time to a chunk number, window() derives the announced
 * range from it, and the block map and key list build on both. Chunk numbers map back to file
 * bytes modulo the file's length. simGenerateChannel() stands apart and writes a file that load()
 * can read.
 */
#include "simstream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "simcrypto.h"
#include "simwire.h"

namespace {

const int kPcrClock = 27000000;
const double kDefaultBytesPerSecond = 250000;  // 2 Mbit/s when the file has no usable PCR

int tsPid(const uint8_t* p) { return ((p[1] & 0x1f) << 8) | p[2]; }
bool tsStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }

// The payload of a packet, or null; `len` gets its size.
const uint8_t* tsPayload(const uint8_t* p, int* len) {
    int afc = (p[3] >> 4) & 3;
    int off = 4;
    // Bit 2 of the control field announces an adaptation field, whose length byte does not count
    // itself: p[4] = 7 puts the payload at offset 12.
    if (afc & 2) off += 1 + p[4];
    if (!(afc & 1) || off >= kSimTsPacket) return nullptr;
    *len = kSimTsPacket - off;
    return p + off;
}

// The start of a PSI section after the pointer field, or null.
const uint8_t* psiSection(const uint8_t* p, int* len) {
    int n = 0;
    const uint8_t* pl = tsPayload(p, &n);
    // The pointer field pl[0] says how many bytes to skip before the section; at least one section
    // byte must remain in this packet.
    if (pl == nullptr || n < 1 || 1 + pl[0] >= n) return nullptr;
    *len = n - 1 - pl[0];
    return pl + 1 + pl[0];
}

bool tsPcr(const uint8_t* p, uint64_t* pcr) {
    int afc = (p[3] >> 4) & 3;
    // A PCR needs seven bytes of adaptation field: the flags byte and six for the clock itself.
    if (!(afc & 2) || p[4] < 7 || !(p[5] & 0x10)) return false;
    // The 33-bit base counts at 90 kHz; times 300, plus the 9-bit extension, it gives 27 MHz ticks
    // to match kPcrClock.
    uint64_t base = ((uint64_t)p[6] << 25) | ((uint64_t)p[7] << 17) | ((uint64_t)p[8] << 9) |
                    ((uint64_t)p[9] << 1) | (p[10] >> 7);
    *pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
    return true;
}

// CRC-32 of MPEG-2 PSI sections (polynomial 0x04c11db7, no reflection).
uint32_t mpegCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= (uint32_t)p[i] << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void simPut32Be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (24 - 8 * i));
}

uint64_t floor64(uint64_t v) { return v & ~63ull; }
// Multiples stay as they are: 64 gives 64, 65 gives 128.
uint64_t ceil64(uint64_t v) { return (v + 63) & ~63ull; }

}  // namespace

bool SimStream::load(const std::string& path, const SimStreamConfig& config, int64_t startMs,
                     std::string* error) {
    config_ = config;
    startMs_ = startMs;
    if (config.baseChunk % 64 != 0) {
        *error = "the base chunk must be a multiple of 64";
        return false;
    }
    // window() subtracts the hold from the edge in unsigned arithmetic, so the pre-roll must cover
    // it or the result would drop below the base. The 25 s leave room for a key chunk up to 20 s
    // behind the edge. The defaults pass: 60 >= 20 + 25 and 90 >= 60.
    if (config.holdSeconds < config.aheadSeconds + 25 || config.prerollSeconds < config.holdSeconds) {
        *error = "hold must exceed 25 s plus the lead, and the pre-roll the hold";
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Drops a partial last packet. A file that could not be opened leaves data_ empty and fails
    // the size check below.
    data_.resize(data_.size() - data_.size() % kSimTsPacket);
    if (data_.size() < 2 * kSimTsPacket) {
        *error = "cannot read a TS file at " + path;
        return false;
    }
    for (size_t i = 0; i < data_.size(); i += kSimTsPacket) {
        if (data_[i] != 0x47) {
            *error = path + " is not an MPEG-TS file (lost sync)";
            return false;
        }
    }
    if (!parseTables(error)) return false;
    if (!measureRate()) chunksPerSecond_ = kDefaultBytesPerSecond / kSimChunkSize;
    if (config.bytesPerSecond > 0) chunksPerSecond_ = config.bytesPerSecond / kSimChunkSize;
    // Pad with null packets to whole chunks.
    static const uint8_t kNull[4] = {0x47, 0x1f, 0xff, 0x10};
    // A chunk is 7 packets, so at most six are added. Whole chunks let chunk() copy a full slot
    // without running past the end.
    while (data_.size() % kSimChunkSize != 0) {
        size_t at = data_.size();
        data_.resize(at + kSimTsPacket, 0xff);
        memcpy(&data_[at], kNull, 4);
    }
    findRandomAccess();
    keyPeriod_ = chunksFor(config.keyPeriodSeconds);
    // The lower bound keeps the period usable as a divisor; the upper one lets it fit the 16-bit
    // field that liveKeyList() writes.
    if (keyPeriod_ < 64) keyPeriod_ = 64;
    if (keyPeriod_ > 65535) keyPeriod_ = 65535;
    return true;
}

bool SimStream::parseTables(std::string* error) {
    int pmtPid = -1;
    bool havePat = false, havePmt = false;
    // The PMT's PID is known only from the PAT, so a PMT packet that comes before the first usable
    // PAT is passed over.
    for (size_t i = 0; i < data_.size() && !(havePat && havePmt); i += kSimTsPacket) {
        const uint8_t* p = &data_[i];
        int len = 0;
        if (!havePat && tsPid(p) == 0 && tsStart(p)) {
            const uint8_t* s = psiSection(p, &len);
            if (s == nullptr || len < 12 || s[0] != 0x00) continue;
            // After the 8-byte section head come 4 bytes per program; the
            // section (3 + its length field) ends with a 4-byte CRC.
            int end = 3 + (((s[1] & 0x0f) << 8) | s[2]) - 4;
            // A section may continue in later packets; just the part inside this one is read.
            if (end > len) end = len;
            for (int at = 8; at + 4 <= end; at += 4) {
                if (((s[at] << 8) | s[at + 1]) == 0) continue;  // the network PID
                pmtPid = ((s[at + 2] & 0x1f) << 8) | s[at + 3];
                memcpy(patPmt_, p, kSimTsPacket);
                havePat = true;
                break;
            }
        } else if (havePat && !havePmt && tsPid(p) == pmtPid && tsStart(p)) {
            const uint8_t* s = psiSection(p, &len);
            if (s != nullptr && len >= 12 && s[0] == 0x02) {
                pcrPid_ = ((s[8] & 0x1f) << 8) | s[9];
                memcpy(patPmt_ + kSimTsPacket, p, kSimTsPacket);
                havePmt = true;
            }
        }
    }
    if (!havePat || !havePmt) *error = "the TS file has no PAT and PMT";
    return havePat && havePmt;
}

bool SimStream::measureRate() {
    uint64_t first = 0, last = 0;
    size_t firstAt = 0, lastAt = 0;
    bool seen = false;
    for (size_t i = 0; i < data_.size(); i += kSimTsPacket) {
        uint64_t pcr;
        if (tsPid(&data_[i]) != pcrPid_ || !tsPcr(&data_[i], &pcr)) continue;
        if (!seen) {
            first = pcr;
            firstAt = i;
            seen = true;
        } else if (pcr > last) {
            last = pcr;
            lastAt = i;
        }
    }
    if (!seen || last <= first || lastAt <= firstAt) return false;
    double seconds = (double)(last - first) / kPcrClock;
    if (seconds < 0.5) return false;
    // Bytes between the two PCR packets over the time between them. At 664 packets a second that
    // is 124832 bytes/s, or about 94.9 chunks/s.
    chunksPerSecond_ = (double)(lastAt - firstAt) / seconds / kSimChunkSize;
    return chunksPerSecond_ > 1;
}

uint64_t SimStream::chunksFor(double seconds) const { return (uint64_t)(seconds * chunksPerSecond_); }

uint64_t SimStream::edge(int64_t nowMs) const {
    double elapsed = (double)(nowMs - startMs_) / 1000.0;
    // A clock earlier than the start counts as the start, so the edge is never below the base plus
    // the pre-roll.
    if (elapsed < 0) elapsed = 0;
    return config_.baseChunk + chunksFor(config_.prerollSeconds + elapsed);
}

SimWindow SimStream::window(int64_t nowMs) const {
    uint64_t e = edge(nowMs);
    uint64_t base = config_.baseChunk;
    SimWindow w;
    w.realStart = floor64(e - chunksFor(config_.holdSeconds));
    if (w.realStart < base) w.realStart = base;
    // The key chunk steps every 5 s and stays 15 to 20 s behind the edge,
    // moved back to where the last key picture before it starts.
    uint64_t step = chunksFor(5);
    if (step == 0) step = 1;
    // Works relative to the base so that the key holds still for a step. At 100 chunks/s with the
    // edge 9250 past the base, behind is 7750 and the step 500, giving 7500, which is 17.5 s
    // behind the edge.
    uint64_t behind = e - base - chunksFor(15);
    w.key = randomAccessAtOrBefore(base + behind / step * step, w.realStart);
    w.start = floor64(w.key);
    w.end = ceil64(e + chunksFor(config_.aheadSeconds));
    double ticks = 90000.0 / chunksPerSecond_;
    // Going through 64 bits makes the 90 kHz value wrap modulo 2^32, after about 13 hours;
    // converting a larger double straight to 32 bits would be undefined. endPts follows the edge,
    // not the announced end.
    w.startPts = (uint32_t)(uint64_t)((double)(w.start - base) * ticks);
    w.endPts = (uint32_t)(uint64_t)((double)(e - base) * ticks);
    return w;
}

void SimStream::findRandomAccess() {
    randomAccess_.clear();
    for (size_t i = 0; i + kSimTsPacket <= data_.size(); i += kSimTsPacket) {
        const uint8_t* p = &data_[i];
        // An adaptation field with its random-access flag, on the video
        // (the PID that carries the clock).
        bool adaptation = (p[3] & 0x20) != 0 && p[4] > 0;
        // The length test above matters because with an empty adaptation field p[5] is not a flags
        // byte.
        if (!adaptation || (p[5] & 0x40) == 0 || tsPid(p) != pcrPid_) continue;
        int64_t c = (int64_t)(i / kSimChunkSize);
        // Several flagged packets can share a chunk; storing it once keeps the list strictly
        // ascending for the binary search.
        if (randomAccess_.empty() || randomAccess_.back() != c) randomAccess_.push_back(c);
    }
}

uint64_t SimStream::randomAccessAtOrBefore(uint64_t n, uint64_t floor) const {
    if (randomAccess_.empty() || n < config_.baseChunk) return n;
    int64_t files = fileChunks();
    uint64_t slot = (n - config_.baseChunk) % (uint64_t)files;
    // Finds the first mark after slot, so the one before it is the latest at or before slot. With
    // 100 file chunks and marks 10 and 60, slot 65 goes back 5, while slot 5 wraps and goes back 5
    // + (100 - 60) = 45.
    auto it = std::upper_bound(randomAccess_.begin(), randomAccess_.end(), (int64_t)slot);
    uint64_t back;
    if (it != randomAccess_.begin())
        back = slot - (uint64_t)*(it - 1);
    else
        back = slot + (uint64_t)(files - randomAccess_.back());  // the last one of the loop before
    // The first pass of the file has no loop before it, and sources hold nothing below floor; in
    // both cases n is kept. The first test also protects the subtraction in the second.
    if (back > n - config_.baseChunk || n - back < floor) return n;
    return n - back;
}

SimBlockMap SimStream::sourceMap(int64_t nowMs) const {
    SimWindow w = window(nowMs);
    // realStart and end are multiples of 64 chunks: whole bytes of blocks.
    uint64_t first = w.realStart / 8, end = w.end / 8;
    if (end - first > SimBlockMap::kMaxBits) first = end - SimBlockMap::kMaxBits;
    uint64_t done = edge(nowMs) / 8;  // blocks before this one are whole
    SimBlockMap m;
    m.first = first;
    m.bits = (uint32_t)(end - first);
    m.map.assign(m.bits / 8, 0);
    // Bits run from the lowest up: block first + 10 is bit 2 of byte 1. Blocks from the edge to
    // the announced end stay clear.
    for (uint64_t b = first; b < done && b < end; ++b) m.map[(b - first) / 8] |= (uint8_t)(1u << ((b - first) % 8));
    return m;
}

// Four 40-bit chunk numbers and two 32-bit times fill the 28 bytes; the end comes second, before
// start and key.
void SimStream::writeWindow(int64_t nowMs, uint8_t out[28]) const {
    SimWindow w = window(nowMs);
    simPut40(out + 0, w.realStart);
    simPut40(out + 5, w.end);
    simPut40(out + 10, w.start);
    simPut40(out + 15, w.key);
    simPut32(out + 20, w.startPts);
    simPut32(out + 24, w.endPts);
}

// Does not compare n with the edge, so a chunk not yet produced is returned too; a caller that
// cares must check edge() first.
bool SimStream::chunk(uint64_t n, uint8_t out[kSimChunkSize]) const {
    if (n < config_.baseChunk || data_.empty()) return false;
    uint64_t slot = (n - config_.baseChunk) % (uint64_t)fileChunks();
    memcpy(out, &data_[slot * kSimChunkSize], kSimChunkSize);
    return true;
}

// Hashes a fixed label with the stream id and period, so the same pair gives the same key in any
// process. Changing the label or offsets changes the keys.
void SimStream::streamKey(uint64_t period, uint8_t out[16]) const {
    uint8_t m[32] = "operator-sim stream key";
    simPut16(m + 22, config_.streamId);
    simPut64(m + 24, period);
    simMd5(m, sizeof(m), out);
}

bool SimStream::keyFor(uint64_t n, uint8_t out[16]) const {
    if (n < config_.baseChunk) return false;
    // With a period of 1000, chunk base + 2500 falls in period 2.
    streamKey((n - config_.baseChunk) / keyPeriod_, out);
    return true;
}

void SimStream::timeShiftKey(uint8_t out[16]) const {
    uint8_t m[32] = "operator-sim time-shift key";
    simPut16(m + 28, config_.streamId);
    simMd5(m, sizeof(m), out);
}

std::vector<uint8_t> SimStream::liveKeyList(int64_t nowMs, uint8_t marker) const {
    SimWindow w = window(nowMs);
    uint64_t base = config_.baseChunk;
    uint64_t first = (w.realStart - base) / keyPeriod_;
    uint64_t last = (edge(nowMs) - base) / keyPeriod_ + 1;
    // Over 25 entries, the oldest periods are dropped so that the edge and the period after it
    // stay covered.
    if (last - first + 1 > 25) first = last - 24;
    int n = (int)(last - first + 1);
    // A 14-byte head, then 18 bytes per entry: a 16-bit period length and the 16-byte key. Eight
    // entries use 158 bytes, rounded up to 160.
    size_t used = 14 + 18 * (size_t)n;
    std::vector<uint8_t> list((used + 15) / 16 * 16);
    // Must come before the fields are written, since it fills the whole buffer.
    simRandom(list.data(), list.size());  // spare bytes and padding
    simPut64(&list[0], base + first * keyPeriod_);
    list[8] = marker;
    list[9] = (uint8_t)n;
    for (int i = 0; i < n; ++i) {
        uint8_t* e = &list[14 + 18 * i];
        simPut16(e, (uint16_t)keyPeriod_);
        streamKey(first + i, e + 2);
    }
    return list;
}

bool simGenerateChannel(const std::string& path, std::string* error) {
    std::string dir = path.substr(0, path.rfind('/'));
    // A path without a slash makes dir equal to path, and one directly under the root makes it
    // empty; neither needs a directory made.
    if (!dir.empty() && dir != path) {
        std::string cmd = "mkdir -p '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
            *error = "cannot create " + dir;
            return false;
        }
    }
    // Writing beside the target and renaming keeps a half-written channel from appearing at path.
    std::string tmp = path + ".part" + std::to_string(getpid());  // parallel first uses
    const char* codecs[] = {"-c:v libx264 -preset veryfast -g 50 -b:v 1200k -c:a aac -b:a 96k",
                            "-c:v mpeg2video -g 25 -b:v 1500k -c:a mp2 -b:a 128k"};
    for (const char* c : codecs) {
        std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                          "testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                          "-t 20 " + std::string(c) + " -f mpegts '" + tmp + "' 2>/dev/null";
        // A failed first encoder leads to the second; without ffmpeg both fail and the synthetic
        // file below is written.
        if (system(cmd.c_str()) == 0 && rename(tmp.c_str(), path.c_str()) == 0) return true;
    }
    // No ffmpeg: PAT, PMT (one private stream on PID 0x100, which also
    // carries the PCR), then 20 s of packets at 1 Mbit/s.
    std::vector<uint8_t> ts;
    auto packet = [&ts](const uint8_t* head, size_t n) {
        size_t at = ts.size();
        ts.resize(at + kSimTsPacket, 0xff);
        memcpy(&ts[at], head, n);
    };
    uint8_t pat[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00,
                     0x00, 0x00, 0x01, 0xf0, 0x00, 0, 0, 0, 0};
    uint8_t pmt[] = {0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xb0, 0x12, 0x00, 0x01, 0xc1, 0x00, 0x00,
                     0xe1, 0x00, 0xf0, 0x00, 0x06, 0xe1, 0x00, 0xf0, 0x00, 0, 0, 0, 0};
    // The CRC covers the section from its first byte, after the 4-byte packet head and the pointer
    // field, up to the CRC itself: hence 5 and 9.
    simPut32Be(pat + sizeof(pat) - 4, mpegCrc(pat + 5, sizeof(pat) - 9));
    simPut32Be(pmt + sizeof(pmt) - 4, mpegCrc(pmt + 5, sizeof(pmt) - 9));
    packet(pat, sizeof(pat));
    packet(pmt, sizeof(pmt));
    const int packetsPerSecond = 1000000 / 8 / kSimTsPacket;
    for (int i = 0; i < 20 * packetsPerSecond; ++i) {
        // Spreads 90000 ticks over 664 packets, so packet 664 carries exactly one second.
        uint64_t base = (uint64_t)i * 90000 / packetsPerSecond;
        // The flags byte announces a PCR but no random access, so for this file randomAccess_
        // stays empty and window() keeps the stepped chunk as the key.
        uint8_t h[12] = {0x47, 0x01, 0x00, (uint8_t)(0x30 | (i & 15)), 7, 0x10,
                         (uint8_t)(base >> 25), (uint8_t)(base >> 17), (uint8_t)(base >> 9), (uint8_t)(base >> 1),
                         (uint8_t)(((base & 1) << 7) | 0x7e), 0};
        packet(h, sizeof(h));
    }
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ts.data()), ts.size());
    out.close();
    // Tested after close(), because buffered data may fail to reach the disk only then.
    if (!out || rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
