// What a person would call a broken layout, read from the views on
// screen: a shown text, button or picture that reaches outside the window,
// is cut by the view that clips it, or lies over another one. Content
// inside a scroll view may be cut by its top and bottom (rows scroll under
// the edges and under floating headers) but not by its sides; within one
// table cell, items still must not overlap. Subtrees wholly outside the window (a panel slid away) are not
// shown and not checked.
#ifndef TAVIK_TEST_LAYOUTCHECK_H
#define TAVIK_TEST_LAYOUTCHECK_H

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "button.h"
#include "imageview.h"
#include "label.h"
#include "scrollview.h"
#include "tableviewcell.h"
#include "view.h"

namespace layoutcheck {

struct Item {
    View* view;
    UIRect rect;       // in window points
    View* scrollView;  // nearest scroll view above it, if any
    View* cell;        // nearest table cell above it, if any
};

inline UIRect rectInWindow(View* v) {
    UIRect f = v->frame();
    UIPoint o = v->superview() ? v->superview()->convertPointToWindow(f.origin) : f.origin;
    return UIRect(o, f.size);
}

inline std::string describeView(View* v, const UIRect& r) {
    std::string name = v->className();
    if (Label* l = dynamic_cast<Label*>(v)) name += " \"" + l->text() + "\"";
    if (Button* b = dynamic_cast<Button*>(v)) name += " \"" + b->titleLabel()->text() + "\"";
    char where[96];
    snprintf(where, sizeof(where), " at %.1f,%.1f %.1fx%.1f", r.x(), r.y(), r.width(), r.height());
    return name + where;
}

// A row of a list that goes on may be cut by the list's top or bottom; an
// item taller than this share of the scroll view cut there is a picture or
// text that does not fit.
const float kLargestCutShare = 0.25f;

inline bool within(const UIRect& inner, const UIRect& outer, float slack = 0.6f) {
    return inner.minX() >= outer.minX() - slack && inner.minY() >= outer.minY() - slack &&
           inner.maxX() <= outer.maxX() + slack && inner.maxY() <= outer.maxY() + slack;
}

inline void collect(View* v, const UIRect& window, const UIRect* clip, View* clipper, View* scroll,
                    View* cell, std::vector<Item>* items, std::vector<std::string>* faults) {
    if (v->isHidden() || v->alpha() <= 0.01f) return;
    UIRect r = rectInWindow(v);
    if (r.intersection(window).isEmpty() && r.width() > 0 && r.height() > 0) return;
    bool isText = dynamic_cast<Label*>(v) != nullptr && !static_cast<Label*>(v)->text().empty();
    bool isButton = dynamic_cast<Button*>(v) != nullptr;
    ImageView* image = dynamic_cast<ImageView*>(v);
    bool isPicture = image != nullptr && !image->image().isNull();
    if (isText || isButton || isPicture) {
        if (!scroll && !within(r, window)) faults->push_back("outside the window: " + describeView(v, r));
        if (!scroll && clip && !within(r, *clip))
            faults->push_back("cut by its " + std::string(clipper->className()) + ": " + describeView(v, r));
        if (scroll) {
            UIRect s = rectInWindow(scroll);
            if (r.minX() < s.minX() - 0.6f || r.maxX() > s.maxX() + 0.6f)
                faults->push_back("beside its " + std::string(scroll->className()) + ": " + describeView(v, r));
            bool cutAcross = r.minY() < s.minY() - 0.6f || r.maxY() > s.maxY() + 0.6f;
            if (cutAcross && r.height() > s.height() * kLargestCutShare)
                faults->push_back("cut by its " + std::string(scroll->className()) + ": " +
                                  describeView(v, r));
        }
        View* parent = v->superview();
        if (parent && !within(r, rectInWindow(parent)))
            faults->push_back("outside its " + std::string(parent->className()) + ": " + describeView(v, r));
        if (!r.isEmpty()) items->push_back(Item{v, r, scroll, cell});
        if (isButton) return;  // its title and picture are part of it
    }
    UIRect childClip = clip ? *clip : window;
    const UIRect* nextClip = clip;
    View* nextClipper = clipper;
    if (v->style().clipsToBounds()) {
        childClip = childClip.intersection(r);
        nextClip = &childClip;
        nextClipper = v;
    }
    View* nextScroll = dynamic_cast<ScrollView*>(v) ? v : scroll;
    View* nextCell = dynamic_cast<TableViewCell*>(v) ? v : cell;
    for (View* s : v->subviews())
        collect(s, window, nextClip, nextClipper, nextScroll, nextCell, items, faults);
}

// The faults under `root` (a window's root view) in a window of `size`.
inline std::vector<std::string> faults(View* root, UISize size) {
    std::vector<Item> items;
    std::vector<std::string> found;
    UIRect window(0, 0, size.width, size.height);
    collect(root, window, nullptr, nullptr, nullptr, nullptr, &items, &found);
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = i + 1; j < items.size(); ++j) {
            const Item& a = items[i];
            const Item& b = items[j];
            // Scrolled content is compared within its own cell only.
            if (a.scrollView || b.scrollView) {
                if (!a.cell || a.cell != b.cell) continue;
            }
            if (a.view->isDescendantOf(b.view) || b.view->isDescendantOf(a.view)) continue;
            UIRect both = a.rect.intersection(b.rect);
            if (both.width() > 0.6f && both.height() > 0.6f)
                found.push_back("overlap: " + describeView(a.view, a.rect) + " and " +
                                describeView(b.view, b.rect));
        }
    return found;
}

// Every view shown under `root` in a window of `size`, one line each: its
// kind, its rectangle in the window, its corner radius and, for a text,
// the point size. The lines are sorted: a table's cells come and go in the
// order they were reused. Texts are left out (the clock moves on).
inline std::vector<std::string> shownLayout(View* root, UISize size) {
    std::vector<std::string> lines;
    UIRect window(0, 0, size.width, size.height);
    struct Walk {
        static void run(View* v, const UIRect& window, std::vector<std::string>* lines) {
            if (v->isHidden() || v->alpha() <= 0.01f) return;
            UIRect r = rectInWindow(v);
            if (r.intersection(window).isEmpty() && r.width() > 0 && r.height() > 0) return;
            char line[160];
            Label* l = dynamic_cast<Label*>(v);
            snprintf(line, sizeof(line), "%s at %.1f,%.1f %.1fx%.1f radius %.1f font %.1f", v->className(), r.x(),
                     r.y(), r.width(), r.height(), v->style().cornerRadius(), l ? l->font().pointSize() : 0.0f);
            lines->push_back(line);
            for (View* s : v->subviews()) run(s, window, lines);
        }
    };
    Walk::run(root, window, &lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What one sorted layout has that the other has not ("-" only in
// `expected`, "+" only in `actual`); empty when they are the same.
inline std::string layoutDifference(const std::vector<std::string>& expected,
                                    const std::vector<std::string>& actual) {
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string all;
    for (const std::string& l : missing) all += "- " + l + "\n";
    for (const std::string& l : extra) all += "+ " + l + "\n";
    return all;
}

inline std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

}  // namespace layoutcheck

#endif
