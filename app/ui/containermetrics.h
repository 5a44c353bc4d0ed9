// UIContainerView's sizes, set again for every new container size: the
// least swipe, the side panel's width and frame size, the volume step.
#ifndef TAVIK_CONTAINERMETRICS_H
#define TAVIK_CONTAINERMETRICS_H

#include "containergestures.h"
#include "geometry.h"

struct ContainerMetrics {
    // Sets the sizes for a container of `size`.
    void initSize(const UISize& size);

    float swipDistaceMin = 0;
    float rWidth = 0;  // the side panel's width: half the container's
    UISize rightViewSize;
    float volumeProgressStep = ContainerGestures::kVolumeStep;
};

#endif
