// The window's icon, drawn in code: a blue rounded square with a white
// screen and a play mark.
#ifndef TAVIK_WINDOWICON_H
#define TAVIK_WINDOWICON_H

#include "image.h"

// A square icon of `pixels` pixels a side (null when it cannot be made).
Image drawWindowIcon(int pixels);

#endif
