/*
 * Fixes glibc malloc's mmap threshold and arena cap, reporting success when both are accepted.
 */
#include "mallocpolicy.h"

#include <malloc.h>

bool applyMallocPolicy() {
    // mallopt returns 1 on success.
    bool threshold = mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes) == 1;
    bool arenas = mallopt(M_ARENA_MAX, kMaxArenas) == 1;
    return threshold && arenas;
}
