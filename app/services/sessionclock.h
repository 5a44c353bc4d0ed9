// The server's wall clock as the session knows it: the server time text of
// the logon reply, the boot clock at that moment, and the offset from the
// local clock that bookings use. Time since the logon is counted on the
// boot clock, so a changed local clock does not move it.
//
// Held by value by CommonDatas, which guards the writers. Main thread only.
#ifndef TAVIK_SESSIONCLOCK_H
#define TAVIK_SESSIONCLOCK_H

#include <stdint.h>
#include <time.h>

#include <string>

class SessionClock {
public:
    // The server clock now; false before a readable server time was
    // stored. When the boot clock cannot be read, no time is counted since
    // the logon.
    bool now(time_t* out) const;
    // At the logon reply: the text, the boot clock now and the offset.
    void store(const std::string& serverTimeText);
    // The offset again from the server clock now; false when it is unknown.
    bool refreshOffset();

    const std::string& serverTimeString() const { return m_serverTimeString; }
    // Server clock minus local clock, in seconds.
    float offsetToLocal() const { return m_offsetToLocal; }
    void setOffsetToLocal(float v) { m_offsetToLocal = v; }

private:
    std::string m_serverTimeString;
    // Boot-clock seconds at the logon reply; -1 before it.
    int64_t m_timeDiff = -1;
    float m_offsetToLocal = 0;
};

#endif
