// LiveEdge: what the chunk window knows of the stream's live edge. The
// newest block of which a chunk arrived, the newest block a source's map
// showed produced, and from the latter, once its notes span 2 s, the rate
// at which the sources produce blocks.
//
// Engine thread only.
#ifndef TAVIK_LIVEEDGE_H
#define TAVIK_LIVEEDGE_H

#include <stdint.h>

class LiveEdge {
public:
    LiveEdge() { reset(); }
    void reset();

    // A chunk of `block` arrived.
    void noteReceived(int64_t block) {
        if (block > m_newestBlock) m_newestBlock = block;
    }
    // A source's map showed `block` produced at `now`. A block number
    // outside the window's chunk numbers, or notes that run backwards,
    // start the estimate afresh or are ignored.
    void noteProduced(int64_t block, int64_t now);

    // -1 for none.
    int64_t newestBlock() const { return m_newestBlock; }
    // The newer of the two.
    int64_t newest() const { return m_newestBlock > m_producedBlock ? m_newestBlock : m_producedBlock; }
    // Blocks per second; 0 while unknown.
    double blockRate() const { return m_blockRate; }

private:
    int64_t m_newestBlock;
    int64_t m_producedBlock;
    int64_t m_producedTime;
    int64_t m_firstProducedBlock;
    int64_t m_firstProducedTime;
    double m_blockRate;
};

#endif
