#include "screens.h"

#include "maincontroller.h"

// The player and the side panel are not part of this build yet: the root
// controller shows a black view where the video goes.
void installVideoScreens() {
    MainController::setVideoScreensFactory(nullptr);
}

std::string videoScreensProgress() {
    return "";
}
