// The tweens behind View::animate: one record per (view, property), grouped
// by the animate call that made them; each group ends on a main run-loop
// timer at delay + duration, so tests that step a ManualClock see the
// completions at their exact times. Used by View, and by whoever asks
// after the tweens of one view (hasAnimations).
//
// Main thread only.
#ifndef TAVIK_ANIMATOR_H
#define TAVIK_ANIMATOR_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geometry.h"

class View;

class Animator {
public:
    enum Property { FRAME, ALPHA, SCALE, BACKGROUND, BOUNDS_ORIGIN };
    struct Value {
        float v[4] = {0, 0, 0, 0};
    };

    static Animator& shared();

    // The transaction of the animate call running now, if any.
    bool inTransaction() const { return !m_transactions.empty(); }
    void begin(double duration, double delay, unsigned options, const std::function<void(bool)>& completion);
    void commit();

    // A property of `view` changed from what is shown (`from`) to `to`:
    // inside a transaction a tween is recorded, replacing any running one
    // of the same property; outside, any running one is dropped.
    void propertyChanged(View* view, Property prop, const Value& from, const Value& to);
    // The value shown now, when a tween runs; false otherwise.
    bool presentation(const View* view, Property prop, Value* out) const;
    void removeView(View* view, bool dropCompletions);
    bool hasAnimations(const View* view) const;
    bool hasRunning() const { return !m_records.empty(); }

private:
    struct Group;
    struct Record {
        View* view;
        Property prop;
        Value from, to;
        std::shared_ptr<Group> group;
    };
    struct Group {
        int64_t startMs;
        int64_t durationMs;
        unsigned options;
        std::function<void(bool)> completion;
        int live = 0;
        bool interrupted = false;
        bool dropped = false;
        uint64_t timerId = 0;
    };

    void finishGroup(const std::shared_ptr<Group>& group);
    void releaseRecord(size_t index, bool interrupted, bool dropCompletion);
    void countDown(const View* view);

    std::vector<std::shared_ptr<Group>> m_transactions;
    std::vector<Record> m_records;
    // Records per view, so views without tweens are passed at once.
    std::unordered_map<const View*, int> m_counts;
};

#endif
