// The server clock of one tracker or router connection: the server's time
// (ms) as of the last key exchange, moved on by the engine's jiffies since.
// Engine thread only.
#ifndef TAVIK_SERVERCLOCK_H
#define TAVIK_SERVERCLOCK_H

#include <stdint.h>

class ServerClock {
public:
    ServerClock() : syncJiffies_(0), serverTime_(0) {}

    void sync(uint64_t serverTimeMs, int64_t jiffiesNow) {
        serverTime_ = serverTimeMs;
        syncJiffies_ = jiffiesNow;
    }
    // The server time at `jiffiesNow`. Before the first sync both parts
    // are zero and this is the jiffies themselves.
    uint64_t at(int64_t jiffiesNow) const { return serverTime_ + (uint64_t)(jiffiesNow - syncJiffies_); }

private:
    int64_t syncJiffies_;
    uint64_t serverTime_;
};

#endif
