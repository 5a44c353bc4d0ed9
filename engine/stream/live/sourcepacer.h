// SourcePacer: how fast the swarm rules ask one source for chunks. The
// pace (chunks per second) is a token bucket that every request entry
// draws from, one token per chunk it asks for.
//
// The pacer measures, per interval (`sourceIntervalMs`, longer while too
// few chunks were asked to judge), what the source delivered and the share
// of the chunks asked for produced blocks that it left unanswered. A
// source that drops datagrams at random leaves about the same share
// unanswered at any pace; a source past its capacity leaves more the more
// it is asked. So the pacer keeps the lowest unanswered share of recent
// intervals as the source's own loss, and calls an interval saturated only
// when its share rises `sourceLossMargin` points above that low (or past
// one half). Then the pace falls to the rate the source delivered, and
// never below the stream's needs from this source while it still answers
// most requests, nor below a block a second (with more than four engines
// asking together, four blocks a second shared among them, and a chunk a
// second at least). An interval in which the pace held requests back and
// the source kept up (it left at most a quarter unanswered, judged or not)
// doubles the pace until the first saturation, and multiplies it by
// `sourceProbeGain` after it: the pace keeps probing above what the source
// delivers. At the start a burst of
// `sourceBurstBlocks` may be asked at once (both the start rate and the
// burst shared among the engines that may be asking at the same time), and
// until the first saturation each chunk delivered lets one more be asked.
//
// Engine thread only. Times are the caller's (ms).
#ifndef TAVIK_SOURCEPACER_H
#define TAVIK_SOURCEPACER_H

#include <stdint.h>

#include "schedulerules.h"

class SourcePacer {
public:
    static const int kLows = 8;       // intervals whose unanswered share is kept
    static const int kMinAsked = 16;  // chunks an interval needs to be judged
    static const int kLongestIntervalMs = 1000;

    SourcePacer() { reset(); }
    // Not started: the first take() starts at the rules' start rate with
    // the start burst in the bucket.
    void reset();

    // Tokens for asking `chunks` chunks now; false, with nothing taken,
    // when the pace does not allow them yet (the interval then counts as
    // held back by the pace). `crowd`: the engines that may be asking the
    // source at the same time, this one included; a start divides the
    // start rate and burst among them.
    bool take(int chunks, int64_t now, const ScheduleRules& rules, int crowd = 1);
    // Chunks asked of blocks the source has produced (it should answer
    // them at once).
    void asked(int chunks) { m_asked += chunks; }
    // A chunk arrived; `produced`: it answers a request made for a block
    // the source had produced. Until the first saturation every chunk that
    // arrives gives a token back besides the pace (up to the start burst),
    // so the asking grows with each round of answers, as TCP's slow start
    // does.
    void delivered(bool produced);
    // Closes the interval when it is due and sets the pace. `floor`: the
    // stream's needs from this source, in chunks per second (0: unknown);
    // `crowd` as for take().
    void tick(int64_t now, double floor, const ScheduleRules& rules, int crowd = 1);

    bool started() const { return m_rate > 0; }
    double rate() const { return m_rate; }  // chunks per second
    // The lowest unanswered share of recent intervals (-1: none yet).
    double lowShare() const;
    int saturations() const { return m_saturations; }

private:
    void start(int64_t now, const ScheduleRules& rules, int crowd);
    void refill(int64_t now);

    double m_rate;
    double m_tokens;
    double m_depth;  // bucket depth after the start burst
    double m_burst;  // the start burst, in chunks
    int64_t m_tokenTime;
    int64_t m_intervalStart;
    int m_asked;
    int m_answered;
    int m_delivered;
    bool m_heldBack;
    bool m_probing;
    double m_lows[kLows];
    int m_lowCount;
    int m_lowNext;
    int m_saturations;
};

#endif
