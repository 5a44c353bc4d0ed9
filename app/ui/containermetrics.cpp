/*
 * Takes the least swipe from the device kind and halves the container's width for the side panel.
 */
#include "containermetrics.h"

#include "commonuiparams.h"

void ContainerMetrics::initSize(const UISize& size) {
    swipDistaceMin = ContainerGestures::swipDistaceMin(isPad());
    rWidth = size.width / 2;
    rightViewSize = UISize(rWidth, size.height);
}
