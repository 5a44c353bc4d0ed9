// The gesture recognizers attached to one view, in the order they were
// added (the order in which they see a touch). The list owns them: a
// recognizer removed, or the list's view destroyed, deletes them.
//
// Held by value by its View (View::gestureRecognizers()). Main thread
// only.
#ifndef TAVIK_GESTURERECOGNIZERLIST_H
#define TAVIK_GESTURERECOGNIZERLIST_H

#include <stddef.h>

#include <vector>

class GestureRecognizer;
class View;

class GestureRecognizerList {
public:
    explicit GestureRecognizerList(View* view) : m_view(view) {}
    ~GestureRecognizerList();
    GestureRecognizerList(const GestureRecognizerList&) = delete;
    GestureRecognizerList& operator=(const GestureRecognizerList&) = delete;

    // Attaches `recognizer` to the view and takes it; nothing when it is
    // null or on this view already.
    void add(GestureRecognizer* recognizer);
    // Detaches and deletes `recognizer` when it is in the list.
    void remove(GestureRecognizer* recognizer);
    bool contains(const GestureRecognizer* recognizer) const;

    size_t size() const { return m_list.size(); }
    GestureRecognizer* operator[](size_t i) const { return m_list[i]; }
    std::vector<GestureRecognizer*>::const_iterator begin() const { return m_list.begin(); }
    std::vector<GestureRecognizer*>::const_iterator end() const { return m_list.end(); }

private:
    View* m_view;
    std::vector<GestureRecognizer*> m_list;
};

#endif
