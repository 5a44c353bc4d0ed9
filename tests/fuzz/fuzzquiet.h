// Shared by the fuzz targets: the engine's and the application's logs are
// silenced so that a run measures the parser, not the console.
#ifndef TAVIK_FUZZQUIET_H
#define TAVIK_FUZZQUIET_H

#include "logger.h"

inline void fuzzQuiet() {
    static bool done = false;
    if (done) return;
    done = true;
    setLogLevel(LOG_LEVEL_ERROR + 1);
}

#endif
