// The video screens of this build (player, container, side panel) as the
// root controller's factory, and a progress line about them.
//
// Main thread only.
#ifndef TAVIK_SCREENS_H
#define TAVIK_SCREENS_H

#include <string>

void installVideoScreens();
// A line for the progress output ("frames shown: N"), or empty.
std::string videoScreensProgress();

#endif
