#include "sourcepacer.h"

namespace {

const int kBlockChunks = 8;
const int kDepthMs = 100;                 // the bucket holds this much of the pace
const double kLowestRate = kBlockChunks;  // a block a second
const int kLowestCrowd = 4;               // engines that may each keep kLowestRate
const double kHalf = 0.5;
const double kGrowthShare = 0.25;  // most unanswered share at which the pace still grows

// The least pace after a saturation: a block a second, but a larger crowd
// would overload the source together at that, so beyond kLowestCrowd
// engines they share what that many would ask; a chunk a second at least.
double lowestRate(int crowd) {
    double r = crowd > kLowestCrowd ? kLowestRate * kLowestCrowd / crowd : kLowestRate;
    return r < 1 ? 1 : r;
}

}  // namespace

void SourcePacer::reset() {
    m_rate = 0;
    m_tokens = 0;
    m_depth = 0;
    m_burst = 0;
    m_tokenTime = 0;
    m_intervalStart = 0;
    m_asked = m_answered = m_delivered = 0;
    m_heldBack = false;
    m_probing = false;
    m_lowCount = m_lowNext = 0;
    m_saturations = 0;
}

void SourcePacer::start(int64_t now, const ScheduleRules& rules, int crowd) {
    if (crowd < 1) crowd = 1;
    m_rate = (double)rules.sourceStartRate * kBlockChunks / crowd;
    if (m_rate < kLowestRate) m_rate = kLowestRate;
    m_burst = (double)rules.sourceBurstBlocks * kBlockChunks / crowd;
    if (m_burst < kBlockChunks) m_burst = kBlockChunks;
    m_tokens = m_burst;
    m_tokenTime = m_intervalStart = now;
}

void SourcePacer::refill(int64_t now) {
    m_depth = m_rate * kDepthMs / 1000.0;
    if (m_depth < kBlockChunks) m_depth = kBlockChunks;
    if (now > m_tokenTime && m_tokens < m_depth) {
        m_tokens += m_rate * (double)(now - m_tokenTime) / 1000.0;
        if (m_tokens > m_depth) m_tokens = m_depth;
    }
    m_tokenTime = now;
}

bool SourcePacer::take(int chunks, int64_t now, const ScheduleRules& rules, int crowd) {
    if (!started()) start(now, rules, crowd);
    refill(now);
    if (m_tokens < chunks) {
        m_heldBack = true;
        return false;
    }
    m_tokens -= chunks;
    return true;
}

void SourcePacer::delivered(bool produced) {
    m_delivered++;
    if (produced) m_answered++;
    if (m_probing || !started() || m_tokens >= m_burst) return;
    m_tokens += 1;
}

double SourcePacer::lowShare() const {
    if (m_lowCount == 0) return -1;
    double low = 1;
    for (int i = 0; i < m_lowCount; ++i)
        if (m_lows[i] < low) low = m_lows[i];
    return low;
}

void SourcePacer::tick(int64_t now, double floor, const ScheduleRules& rules, int crowd) {
    if (!started()) return;
    int64_t span = now - m_intervalStart;
    if (span < rules.sourceIntervalMs) return;
    // Too few chunks asked to tell loss from saturation: the interval goes
    // on, up to a second.
    bool judged = m_asked >= kMinAsked;
    if (!judged && span < kLongestIntervalMs) return;
    double deliveredRate = (double)m_delivered * 1000.0 / (double)span;
    bool saturated = false;
    double share = m_asked > 0 ? 1.0 - (double)m_answered / (double)m_asked : 0;
    if (share < 0) share = 0;
    if (judged) {
        double low = lowShare();
        saturated = share > kHalf || (low >= 0 && share > low + rules.sourceLossMargin / 100.0);
        m_lows[m_lowNext] = share;
        m_lowNext = (m_lowNext + 1) % kLows;
        if (m_lowCount < kLows) m_lowCount++;
    }
    if (saturated) {
        m_saturations++;
        m_probing = true;
        m_rate = deliveredRate;
        // Random loss at a source that answers most of what it is asked
        // never takes the pace below what the stream needs.
        if (share <= kHalf && m_rate < floor) m_rate = floor;
    } else if (m_heldBack && share <= kGrowthShare) {
        // The pace grows only while the source answers well: an engine
        // that joined a source already saturated takes that state for the
        // source's own loss, and one of a crowd asks too little to judge.
        m_rate *= m_probing ? rules.sourceProbeGain / 100.0 : 2.0;
    }
    double most = (double)rules.sourceMaxRate * kBlockChunks;
    if (m_rate > most) m_rate = most;
    double least = lowestRate(crowd);
    if (m_rate < least) m_rate = least;
    m_asked = m_answered = m_delivered = 0;
    m_heldBack = false;
    m_intervalStart = now;
}
