/*
 * Averages the sources' block rate from an anchor note to the newest advance, re-anchoring when a
 * note precedes the anchor.
 */
#include "liveedge.h"

namespace {

// Chunk numbers stop below 2^60; blocks hold 8 of them.
const int64_t kMaxBlock = ((int64_t)1 << 60) / 8;

}  // namespace

void LiveEdge::reset() {
    m_newestBlock = -1;
    m_producedBlock = m_firstProducedBlock = -1;
    m_producedTime = m_firstProducedTime = 0;
    m_blockRate = 0;
}

void LiveEdge::noteProduced(int64_t block, int64_t now) {
    if (block < 0 || block >= kMaxBlock) return;
    // Re-anchoring keeps the previous m_blockRate until the new span reaches 2000 ms.
    if (m_producedBlock < 0 || block < m_firstProducedBlock || now < m_firstProducedTime) {
        m_firstProducedBlock = m_producedBlock = block;
        m_firstProducedTime = m_producedTime = now;
        return;
    }
    if (block <= m_producedBlock) return;
    m_producedBlock = block;
    m_producedTime = now;
    int64_t span = m_producedTime - m_firstProducedTime;
    // Block 100, then 110 noted 4000 ms later, gives 10 * 1000 / 4000 = 2.5.
    if (span >= 2000) m_blockRate = (double)(m_producedBlock - m_firstProducedBlock) * 1000.0 / (double)span;
}
