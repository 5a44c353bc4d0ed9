/*
 * Implements ownership of a view's recognizers: adding one stores its view in it, and removal or
 * the list's destruction deletes it.
 */
#include "gesturerecognizerlist.h"

#include <algorithm>

#include "gesturerecognizer.h"

GestureRecognizerList::~GestureRecognizerList() {
    for (GestureRecognizer* r : m_list) delete r;
}

void GestureRecognizerList::add(GestureRecognizer* recognizer) {
    if (!recognizer || recognizer->m_view == m_view) return;
    recognizer->m_view = m_view;
    m_list.push_back(recognizer);
}

void GestureRecognizerList::remove(GestureRecognizer* recognizer) {
    auto it = std::find(m_list.begin(), m_list.end(), recognizer);
    if (it == m_list.end()) return;
    // Erased before the delete, so the list holds no dangling pointer while the destructor runs.
    m_list.erase(it);
    delete recognizer;
}

bool GestureRecognizerList::contains(const GestureRecognizer* recognizer) const {
    return std::find(m_list.begin(), m_list.end(), recognizer) != m_list.end();
}
