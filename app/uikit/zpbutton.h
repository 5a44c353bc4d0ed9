// The kit's button: an identifying text and any user data.
//
// Main thread only.
#ifndef TAVIK_ZPBUTTON_H
#define TAVIK_ZPBUTTON_H

#include <json/json.h>

#include <string>

#include "button.h"

class ZPButton : public Button {
public:
    ZPButton() {}
    explicit ZPButton(const UIRect& frame) : Button(frame) {}
    std::string identify;
    Json::Value userInfo;
    const char* className() const override { return "ZPButton"; }
};

#endif
