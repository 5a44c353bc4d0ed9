// ScheduleRules: how the engine decides which block to ask of whom, how
// many requests it keeps in flight, when it gives one up and how often it
// announces finished blocks. "classic" is the original set of rules;
// "swarm" (the default) spreads what the engine asks of the sources across
// the swarm, paces each source at what it delivers (SourcePacer), and takes
// the rest from its peers. The values
// come from the engine settings (enginesettings.h says what each means).
//
// Engine thread only.
#ifndef TAVIK_SCHEDULERULES_H
#define TAVIK_SCHEDULERULES_H

struct ScheduleRules {
    bool swarm = false;
    int peerMaxRequests = 2;
    int peerRetryMs = 0;
    int requestGiveUpMs = 8000;
    int sourceMaxRequests = 24;
    int sourceStartRate = 0;  // blocks per second; 0: no pacing
    int sourceMaxRate = 0;
    int sourceBurstBlocks = 0;
    int sourceIntervalMs = 0;
    int sourceLossMargin = 0;  // percentage points
    int sourceProbeGain = 0;   // percent
    int sourceRetryMs = 0;
    int sourceCopies = 1;
    int sourceRampBlocks = 0;
    int sourceFreshBlocks = 0;
    int sourceLookaheadBlocks = 0;
    int sourceUrgentMs = 0;
    int haveIntervalMs = 0;

    // Blocks at least this far behind the newest are late: every engine
    // that lacks one may ask a source for it.
    int lateLag() const { return sourceFreshBlocks + sourceRampBlocks; }

    // The classic rules.
    static ScheduleRules classic() { return ScheduleRules(); }
    // The rules the engine settings name (values out of range are pulled
    // into it).
    static ScheduleRules fromSettings();
};

#endif
