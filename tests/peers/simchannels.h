// The channels the operator simulator serves: one SimStream per stream id,
// all from one TS file (given, or generated on first use into a cache).
// Built once before the loop runs; read-only afterwards.
#ifndef TAVIK_SIM_SIMCHANNELS_H
#define TAVIK_SIM_SIMCHANNELS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "simstream.h"

class SimOptions;

class SimChannels {
public:
    static void addOptions(SimOptions& options);
    // Loads (or generates) the TS file and builds the streams: those of
    // --stream-ids, then each of `listed` (the streams a channel list names)
    // not among them. False with a message on a bad option or an unusable
    // file.
    bool load(const SimOptions& options, std::string* error, const std::vector<uint16_t>& listed = {});

    std::vector<const SimStream*> streams() const;
    const SimStream* find(uint16_t streamId) const;
    const std::string& tsPath() const { return tsPath_; }

private:
    std::string tsPath_;
    std::vector<std::unique_ptr<SimStream>> streams_;
};

#endif
