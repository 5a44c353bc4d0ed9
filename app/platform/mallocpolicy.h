// How the process's allocator (glibc malloc) keeps memory it was given
// back. The media library starts new threads for every channel opened, and
// each thread's large buffers (a 16 MiB read-ahead buffer, decoded
// pictures) would otherwise land in a fresh per-thread arena and stay in
// the process's resident memory after they are freed: resident memory grew
// by megabytes per channel change although nothing stayed allocated.
//
// applyMallocPolicy, called once at the start of main before any thread
// runs: blocks of kMmapThresholdBytes and more are mapped on their own and
// unmapped when freed (a fixed threshold, not glibc's growing one), and at
// most kMaxArenas arenas are made, so freed memory is reused across
// threads.
#ifndef TAVIK_MALLOCPOLICY_H
#define TAVIK_MALLOCPOLICY_H

static const int kMmapThresholdBytes = 512 * 1024;
static const int kMaxArenas = 4;

// False when the allocator refused a setting (the process runs on with
// glibc's defaults for it).
bool applyMallocPolicy();

#endif
