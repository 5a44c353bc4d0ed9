// The kit's alert: an identifying text (screens that answer several alerts
// tell them apart by it), user data and a passed-on text.
//
// Main thread only.
#ifndef TAVIK_ZPALERTVIEW_H
#define TAVIK_ZPALERTVIEW_H

#include <json/json.h>

#include <string>

#include "alertview.h"

class ZPAlertView : public AlertView {
public:
    using AlertView::AlertView;
    std::string identify;
    Json::Value userInfo;
    std::string passText;
    const char* className() const override { return "ZPAlertView"; }
};

#endif
