// The application's images, drawn by our own code (no image files are
// shipped): the 18 loading frames "L1"-"L18", "loading_Back", the tips
// pages "direct_0"-"direct_3", "logo", the gesture hints
// "video_change_direct" and "video_volumn", "placeHolder_live", the switch
// images "wifi_on"/"wifi_off", the share icons "sns_icon_circle" and
// "sns_icon_wx", and "QR", a QR code of the download-page link setting
// (libqrencode, error correction M, 8 pixels a module, 4-module margin).
// The same code always draws the same pixels, so the images are
// reproducible; tools/resgen writes them all as PNG files.
//
// installGeneratedImages makes Image::named draw them on first use (a PNG
// of the same name in the bundle still wins).
//
// Main thread only.
#ifndef TAVIK_RESOURCEIMAGES_H
#define TAVIK_RESOURCEIMAGES_H

#include <string>
#include <vector>

#include "image.h"

void installGeneratedImages();
// A null image for a name it does not know.
Image generateNamedImage(const std::string& name);
std::vector<std::string> generatedImageNames();
// The QR code of `text` (null when it cannot be encoded).
Image makeQrImage(const std::string& text);

#endif
