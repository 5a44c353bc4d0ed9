/*
 * Counts server time forward from the logon text by boot-clock seconds, and derives from it the
 * offset to the local clock.
 */
#include "sessionclock.h"

#include "dateutil.h"

bool SessionClock::now(time_t* out) const {
    if (m_serverTimeString.empty()) return false;
    int64_t now = DateUtil::upTimeCount();
    // With 1000 stored at logon and 1060 now, 60 seconds have passed; a negative reading counts as
    // 0.
    int64_t elapsed = (now >= 0 && m_timeDiff >= 0 && now > m_timeDiff) ? now - m_timeDiff : 0;
    return DateUtil::serverStrToServerTimeAndString(elapsed, m_serverTimeString, out);
}

void SessionClock::store(const std::string& serverTimeText) {
    m_timeDiff = DateUtil::upTimeCount();
    m_serverTimeString = serverTimeText;
    time_t server;
    // Text that cannot be read leaves the previous offset in place.
    if (DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm:ss", serverTimeText, &server))
        m_offsetToLocal = (float)((double)server - (double)DateUtil::now());
}

bool SessionClock::refreshOffset() {
    time_t server;
    if (!now(&server)) return false;
    m_offsetToLocal = (float)((double)server - (double)DateUtil::now());
    return true;
}
