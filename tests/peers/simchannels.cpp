/*
 * Turns command-line options into a set of streams that share one TS file. load() settles the file
 * first, then fills one configuration, checks the stream ids and loads a SimStream per distinct
 * id. streams() and find() return plain pointers to objects SimChannels owns, so they must not
 * outlive it.
 */
#include "simchannels.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "simloop.h"
#include "simoptions.h"

namespace {

// A variable that is set but empty counts as unset; with neither of the two, the path lies under
// /tmp.
std::string defaultChannelPath() {
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    std::string dir = cache != nullptr && *cache != '\0' ? cache
                      : home != nullptr && *home != '\0' ? std::string(home) + "/.cache"
                                                         : std::string("/tmp");
    return dir + "/tavik/operator-sim-channel.ts";
}

}  // namespace

void SimChannels::addOptions(SimOptions& o) {
    o.add("ts", "", "TS file to serve (default: a channel generated on first use in ~/.cache/tavik)");
    o.add("stream-ids", "101", "stream ids served, comma separated, besides those the channel list names");
    o.add("rate", "0", "stream rate in kbit/s (0: measured from the file's PCR)");
    o.add("base-chunk", "4295032832", "chunk number of the stream's first chunk (multiple of 64)");
    o.add("preroll", "90", "seconds of stream before the simulator started");
    o.add("hold", "60", "seconds of stream the sources still hold behind the live edge");
    // The engine's window takes a new end at most every 10 s: a range that
    // reaches less far past the edge stalls its output.
    o.add("ahead", "20", "seconds past the live edge announced as the sources' range");
    o.add("key-period", "10", "seconds of stream per stream key");
}

bool SimChannels::load(const SimOptions& o, std::string* error, const std::vector<uint16_t>& listed) {
    tsPath_ = o.get("ts");
    if (tsPath_.empty()) {
        tsPath_ = defaultChannelPath();
        // Generation applies to the default path alone; a file named with --ts goes unchecked to
        // SimStream::load().
        struct stat st;
        if (stat(tsPath_.c_str(), &st) != 0 && !simGenerateChannel(tsPath_, error)) return false;
    }
    SimStreamConfig config;
    config.baseChunk = (uint64_t)o.getInt("base-chunk", (int64_t)config.baseChunk);
    // From kbit/s to bytes per second: 4000 gives 500000, and 0 stays 0.
    config.bytesPerSecond = o.getDouble("rate") * 1000 / 8;
    config.prerollSeconds = o.getDouble("preroll", config.prerollSeconds);
    config.holdSeconds = o.getDouble("hold", config.holdSeconds);
    config.aheadSeconds = o.getDouble("ahead", config.aheadSeconds);
    config.keyPeriodSeconds = o.getDouble("key-period", config.keyPeriodSeconds);
    std::string ids = o.get("stream-ids");
    std::vector<uint16_t> wanted;
    size_t at = 0;
    // The <= lets a trailing comma produce one more, empty entry: "101," reads 101, then "", which
    // strtol() turns into 0 and the range check refuses.
    while (at <= ids.size()) {
        size_t comma = ids.find(',', at);
        std::string one = ids.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        long id = strtol(one.c_str(), nullptr, 10);
        if (id <= 0 || id > 0xfffe) {
            *error = "--stream-ids: bad stream id '" + one + "'";
            return false;
        }
        wanted.push_back((uint16_t)id);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Ids from the option come first. With "101" and a list of 101, 102 and 103, the second 101 is
    // skipped by find() below and three streams result.
    wanted.insert(wanted.end(), listed.begin(), listed.end());
    // Read once before the loop, so the streams are loaded with the same time however long each
    // load takes.
    int64_t now = SimLoop::nowMs();
    for (uint16_t id : wanted) {
        if (find(id) != nullptr) continue;
        config.streamId = id;
        std::unique_ptr<SimStream> s(new SimStream);
        if (!s->load(tsPath_, config, now, error)) return false;
        streams_.push_back(std::move(s));
    }
    return true;
}

std::vector<const SimStream*> SimChannels::streams() const {
    std::vector<const SimStream*> out;
    for (auto& s : streams_) out.push_back(s.get());
    return out;
}

const SimStream* SimChannels::find(uint16_t streamId) const {
    for (auto& s : streams_)
        if (s->streamId() == streamId) return s.get();
    return nullptr;
}
