/*
 * Records property changes made between begin and commit as tweens and computes the value shown at
 * a given moment from the clock. begin pushes a group, propertyChanged attaches records to the
 * innermost one, and commit pops it and sets the timer that ends it. Records own their group
 * through shared pointers, and `live` counts the records of a group. A completion gets true only
 * if none of the group's tweens was interrupted.
 */
#include "animator.h"

#include <cmath>

#include "clock.h"
#include "runloop.h"
#include "view.h"

namespace {

// Bits 16 and 17 of the options select the curve, and each curve maps 0 to 0 and 1 to 1. At t =
// 0.25 linear gives 0.25, ease-in 0.0625, ease-out 0.4375 and the default 0.15625.
float curve(float t, unsigned options) {
    switch (options & (3u << 16)) {
        case kAnimationCurveLinear: return t;
        case kAnimationCurveEaseIn: return t * t;
        case kAnimationCurveEaseOut: return t * (2 - t);
        default: return t * t * (3 - 2 * t);
    }
}

}  // namespace

Animator& Animator::shared() {
    static Animator* animator = new Animator();
    return *animator;
}

void Animator::begin(double duration, double delay, unsigned options, const std::function<void(bool)>& completion) {
    std::shared_ptr<Group> group = std::make_shared<Group>();
    int64_t now = appClock().monotonicMs();
    // Negative times count as zero. A delay of 0.1 and a duration of 0.25 at 1000 ms give a start
    // of 1100 and an end of 1350.
    group->startMs = now + (int64_t)std::llround(std::max(0.0, delay) * 1000);
    group->durationMs = (int64_t)std::llround(std::max(0.0, duration) * 1000);
    group->options = options;
    group->completion = completion;
    m_transactions.push_back(group);
}

void Animator::commit() {
    if (m_transactions.empty()) return;
    std::shared_ptr<Group> group = m_transactions.back();
    m_transactions.pop_back();
    if (group->live == 0) {
        // Nothing moves: the completion runs on the next pass.
        if (group->completion) {
            std::function<void(bool)> completion = group->completion;
            RunLoop::main().post([completion] { completion(true); });
        }
        return;
    }
    int64_t now = appClock().monotonicMs();
    // Measured from the present, so time spent since begin is not added: an end at 1350 committed
    // at 1010 leaves 0.34 s.
    double seconds = (group->startMs + group->durationMs - now) / 1000.0;
    // The timer holds only a weak reference, so it does not keep a group alive once its records
    // are gone.
    std::weak_ptr<Group> weak = group;
    group->timerId = RunLoop::main().addTimer(seconds > 0 ? seconds : 0, false, [this, weak] {
        std::shared_ptr<Group> g = weak.lock();
        if (g) {
            g->timerId = 0;
            finishGroup(g);
        }
    });
}

void Animator::propertyChanged(View* view, Property prop, const Value& from, const Value& to) {
    // Stopping at the first match relies on there being at most one record per view and property,
    // which this removal preserves.
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].view == view && m_records[i].prop == prop) {
            releaseRecord(i, true, false);
            break;
        }
    if (m_transactions.empty()) return;
    std::shared_ptr<Group> group = m_transactions.back();
    // Without duration or delay the change shows at once. A zero duration with a delay still gets
    // a record, which holds `from` until the start and then jumps to `to`.
    if (group->durationMs <= 0 && group->startMs <= appClock().monotonicMs()) return;
    bool same = true;
    for (int k = 0; k < 4; ++k)
        if (from.v[k] != to.v[k]) same = false;
    if (same) return;
    Record r;
    r.view = view;
    r.prop = prop;
    r.from = from;
    r.to = to;
    r.group = group;
    m_records.push_back(r);
    // Both counts must move with `m_records`: wherever a record is erased, `live` and the view's
    // count go down too.
    group->live++;
    m_counts[view]++;
}

bool Animator::presentation(const View* view, Property prop, Value* out) const {
    if (m_counts.find(view) == m_counts.end()) return false;
    for (const Record& r : m_records) {
        if (r.view != view || r.prop != prop) continue;
        int64_t now = appClock().monotonicMs();
        float t;
        // Tested before the duration, so a delayed tween of zero duration still shows `from` while
        // it waits.
        if (now <= r.group->startMs) {
            t = 0;
        } else if (r.group->durationMs <= 0 || now >= r.group->startMs + r.group->durationMs) {
            t = 1;
        } else {
            t = (float)(now - r.group->startMs) / (float)r.group->durationMs;
        }
        t = curve(t, r.group->options);
        for (int k = 0; k < 4; ++k) out->v[k] = r.from.v[k] + (r.to.v[k] - r.from.v[k]) * t;
        return true;
    }
    return false;
}

void Animator::countDown(const View* view) {
    auto it = m_counts.find(view);
    // The entry goes at zero, because presentation and hasAnimations take its mere presence to
    // mean that the view has tweens.
    if (it != m_counts.end() && --it->second <= 0) m_counts.erase(it);
}

void Animator::releaseRecord(size_t index, bool interrupted, bool dropCompletion) {
    // A copy, since the erase destroys the element; it also keeps the group alive to the end of
    // this method.
    Record r = m_records[index];
    m_records.erase(m_records.begin() + index);
    countDown(r.view);
    std::shared_ptr<Group> group = r.group;
    group->live--;
    if (interrupted) group->interrupted = true;
    if (dropCompletion) group->dropped = true;
    // While other tweens of the group remain they run on, and finishGroup later reports the
    // interruption.
    if (group->live > 0 || !interrupted) return;
    // Every tween of the group was replaced or stopped: it ends now.
    if (group->timerId) {
        RunLoop::main().cancelTimer(group->timerId);
        group->timerId = 0;
    }
    if (group->completion && !group->dropped) {
        std::function<void(bool)> completion = group->completion;
        group->completion = nullptr;
        // Posted rather than called, so the completion cannot change `m_records` under a caller
        // that is still looping over it.
        RunLoop::main().post([completion] { completion(false); });
    }
}

void Animator::finishGroup(const std::shared_ptr<Group>& group) {
    // Going backwards, an erase shifts only entries already visited.
    for (size_t i = m_records.size(); i-- > 0;)
        if (m_records[i].group == group) {
            countDown(m_records[i].view);
            m_records.erase(m_records.begin() + i);
            group->live--;
        }
    if (group->completion && !group->dropped) {
        std::function<void(bool)> completion = group->completion;
        // Cleared before the call so it cannot run twice. The records are already gone, so the
        // completion may start new animations.
        group->completion = nullptr;
        completion(!group->interrupted);
    }
}

bool Animator::hasAnimations(const View* view) const {
    return m_counts.find(view) != m_counts.end();
}

// Records identify a view by its raw pointer, so any left behind by a destroyed view would match a
// new one at the same address.
void Animator::removeView(View* view, bool dropCompletions) {
    for (size_t i = m_records.size(); i-- > 0;)
        if (i < m_records.size() && m_records[i].view == view) releaseRecord(i, true, dropCompletions);
}
