// IGDService: one service of a router's device description, as the UPnP
// client keeps it. The URLs are absolute.
#ifndef TAVIK_IGDSERVICE_H
#define TAVIK_IGDSERVICE_H

#include <string>

struct IGDService {
    std::string controlUrl;
    std::string eventUrl;
    std::string eventUrl2;  // a second copy of the event URL
    std::string serviceType;

    void clear() {
        controlUrl.clear();
        eventUrl.clear();
        eventUrl2.clear();
        serviceType.clear();
    }
};

#endif
