// StreamState: the live stream the worker plays: its id, whether it is on
// and paused, time-shifted play and its start point, the PTS figures, the
// PAT and PMT, the window's placements and moves, the swarm rules' early
// REPORT, and the output push a receive batch holds back.
//
// Held by value by the worker. Engine thread only.
#ifndef TAVIK_STREAMSTATE_H
#define TAVIK_STREAMSTATE_H

#include <stdint.h>

#include "livemessages.h"

struct StreamState {
    uint16_t streamId = 0xffff;
    bool streaming = false;
    bool paused = false;
    bool timeShift = false;
    int shiftPts = 0;
    uint32_t startPts = 0, currentPts = 0, endPts = 0;
    uint8_t patPmt[kPatPmtSize] = {};
    bool patPmtValid = false;
    // Window placements, moves and resets since the stream start.
    uint32_t windowUpdates = 0;
    // The swarm rules' early REPORT: whether it is on, and the peer type
    // the tracker was last told.
    bool earlyReport = false;
    int reportedType = -1;
    // While a receive batch is handled, readers are pushed once at its end
    // rather than once per chunk that advanced the finished point.
    bool inReceive = false;
    bool outputPending = false;
};

#endif
