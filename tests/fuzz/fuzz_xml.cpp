// XML of UPnP device descriptions: XmlDocument::load and the lookups the
// UPnP client makes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzzquiet.h"
#include "xmldocument.h"

// Parses the input as XML and, if that yields a root element, follows five fixed paths from it,
// reading the text of up to 64 elements on each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size > 65536) return 0;
    // The copy adds the terminating NUL that load's C string needs; a zero byte inside the input
    // ends the text early, so "<a/>", 0, "b" is parsed as "<a/>".
    std::string text(reinterpret_cast<const char*>(data), size);
    XmlDocument doc;
    if (!doc.load(text.c_str())) return 0;
    TiXmlElement* root = doc.getRoot();
    if (root == nullptr) return 0;
    const char* paths[] = {"device/serviceList/service", "device/deviceList/device/serviceList/service",
                           "URLBase", "device/friendlyName", "s:Body/u:GetExternalIPAddressResponse"};
    for (const char* path : paths) {
        TiXmlElement* e = XmlDocument::find(root, path);
        for (int n = 0; e != nullptr && n < 64; ++n) {
            XmlDocument::getText(e);
            XmlDocument::getText(XmlDocument::find(e, "serviceType"));
            XmlDocument::getText(XmlDocument::find(e, "controlURL"));
            TiXmlNode* next = XmlDocument::nextSibling(e, "service");
            // ToElement gives null for a node that is not an element, which ends the walk as a
            // missing sibling does.
            e = next != nullptr ? next->ToElement() : nullptr;
        }
    }
    return 0;
}
