/*
 * Turns the window's fill into tenths, rounded down: 50 of 200 chunks gives 2.
 */
#include "windowspan.h"

int WindowSpan::fillDecile() const {
    if (isEmpty()) return -1;
    int64_t d = (finished - start) * 10 / (end - start);
    if (d < 0) d = 0;
    return d > 9 ? 9 : (int)d;
}
