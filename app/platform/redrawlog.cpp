/*
 * Keeps one process-wide log that numbers changes to what is drawn. Writers raise the number; a
 * reader keeps the number it last drew at and hands it to redrawnSince() to learn what came later.
 */
#include "redrawlog.h"

#include <utility>

#include "view.h"

namespace {

// More views than this asking at once: everything is drawn again.
const size_t kMaxRedrawn = 32;

struct Log {
    uint64_t generation = 1;
    // The generation of the last change of the other kind.
    uint64_t structure = 1;
    std::vector<std::pair<WeakView, uint64_t>> views;
};

Log& state() {
    static Log* l = new Log();
    return *l;
}

}  // namespace

uint64_t RedrawLog::generation() {
    return state().generation;
}

void RedrawLog::treeChanged() {
    Log& l = state();
    ++l.generation;
    l.structure = l.generation;
    l.views.clear();
}

void RedrawLog::viewChanged(View* view) {
    Log& l = state();
    ++l.generation;
    for (auto& entry : l.views) {
        if (entry.first.get() == view) {
            // A view has one entry, moved up to its newest generation.
            entry.second = l.generation;
            return;
        }
    }
    if (l.views.size() >= kMaxRedrawn) {
        treeChanged();
        return;
    }
    l.views.emplace_back(WeakView(view), l.generation);
}

bool RedrawLog::redrawnSince(uint64_t generation, std::vector<View*>* views) {
    const Log& l = state();
    // With structure at 5, a reader that drew at 4 must draw everything, while one at 5 gets the
    // list.
    if (l.structure > generation) return false;
    for (const auto& entry : l.views) {
        View* v = entry.first.get();
        if (v != nullptr && entry.second > generation) views->push_back(v);
    }
    return true;
}
