// Opens links (mail links, download pages) with the desktop's opener, the
// program named by the setting url_opener (xdg-open by default). The URL is
// the opener's only argument, passed in an argument vector: no shell sees
// it. Only http, https and mailto links are opened.
//
// Any thread. The opener runs detached; its exit is collected so it leaves
// no zombie.
#ifndef TAVIK_URLOPENER_H
#define TAVIK_URLOPENER_H

#include <string>

class UrlOpener {
public:
    // False when the link is refused (another scheme, control characters,
    // blanks, longer than 8 KiB) or the opener cannot be started.
    static bool openURL(const std::string& url);
    // The scheme and character checks alone.
    static bool isOpenable(const std::string& url);
};

#endif
