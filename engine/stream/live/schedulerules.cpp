/*
 * Turns the engine settings into one set of scheduling rules, forcing each number into its range
 * so that users of the rules need not check again.
 */
#include "schedulerules.h"

#include "enginesettings.h"

namespace {

// Expects lo <= hi; both ends are allowed values.
int clampInt(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

ScheduleRules ScheduleRules::fromSettings() {
    const EngineSettings& s = engineSettings();
    ScheduleRules r;
    // Any other name, misspelt ones included, gives the classic defaults, and the numeric settings
    // are ignored.
    if (s.scheduling != "swarm") return r;
    r.swarm = true;
    // A peer session has 64 request slots.
    r.peerMaxRequests = clampInt(s.peerMaxRequests, 1, 64);
    r.requestGiveUpMs = clampInt(s.requestGiveUpMs, 100, 8000);
    r.peerRetryMs = clampInt(s.peerRetryMs, 50, 8000);
    r.sourceMaxRequests = clampInt(s.sourceMaxRequests, 1, 64);
    r.sourceMaxRate = clampInt(s.sourceMaxRate, 1, 100000);
    // The upper bound is the rate clamped just above, so that line must come first: a start of 500
    // with a maximum of 300 becomes 300.
    r.sourceStartRate = clampInt(s.sourceStartRate, 1, r.sourceMaxRate);
    r.sourceBurstBlocks = clampInt(s.sourceBurstBlocks, 1, 2560);
    r.sourceIntervalMs = clampInt(s.sourceIntervalMs, 50, 5000);
    r.sourceLossMargin = clampInt(s.sourceLossMargin, 1, 100);
    r.sourceProbeGain = clampInt(s.sourceProbeGain, 100, 400);
    r.sourceRetryMs = clampInt(s.sourceRetryMs, 50, 8000);
    r.sourceCopies = clampInt(s.sourceCopies, 1, 1000);
    r.sourceRampBlocks = clampInt(s.sourceRampBlocks, 0, 2560);
    r.sourceFreshBlocks = clampInt(s.sourceFreshBlocks, 0, 2560);
    r.sourceLookaheadBlocks = clampInt(s.sourceLookaheadBlocks, 0, 2560);
    r.sourceUrgentMs = clampInt(s.sourceUrgentMs, 0, 10000);
    r.haveIntervalMs = clampInt(s.haveIntervalMs, 0, 10000);
    return r;
}
