// VODFileInfoQuery: asks the available VOD peers for the file's size and
// segment layout when the router did not say. One query id per download;
// up to 4 rounds, 800 ms apart, on the worker's TIMER_QUERY; after the
// fourth unanswered round the download stops.
//
// Held by value by VODWorker, whose timer, socket and address book it
// borrows. Engine thread only.
#ifndef TAVIK_VODFILEINFOQUERY_H
#define TAVIK_VODFILEINFOQUERY_H

#include <stdint.h>

class VODWorker;

class VODFileInfoQuery {
public:
    static const int kIntervalMs = 800;
    static const int kMaxRounds = 4;

    explicit VODFileInfoQuery(VODWorker* owner);

    // A new download: the rounds count from zero again.
    void reset() { m_rounds = 0; }
    // Starts the rounds unless they run already.
    void start();
    // One round (the timer fired); stops the download once the rounds are
    // used up.
    void sendRound();
    void stop();
    // A reply with this session id answers the running query.
    bool awaits(uint64_t sessionId) const { return m_running && sessionId == m_id; }

    VODFileInfoQuery(const VODFileInfoQuery&) = delete;
    VODFileInfoQuery& operator=(const VODFileInfoQuery&) = delete;

private:
    VODWorker* m_owner;
    int m_rounds;
    bool m_running;
    uint64_t m_id;
};

#endif
