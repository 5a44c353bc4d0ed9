// The model name sent at logon ("deviceModel"): the machine identifier
// looked up in a fixed table of known handsets and tablets; an identifier
// missing from it gives "iPad" on a tablet-sized interface, else "iPhone".
// On a desktop the machine field of uname ("x86_64") is the identifier, so
// the table's simulator row answers "Simulator" there.
//
// deviceName: main thread (the interface idiom is); deviceNameFor: any.
#ifndef TAVIK_ZPDEVICEUTIL_H
#define TAVIK_ZPDEVICEUTIL_H

#include <string>

class ZPDeviceUtil {
public:
    // The name for this machine (DeviceInfo's model identifier, isPad()).
    static std::string deviceName();
    // The name for a given identifier and interface idiom.
    static std::string deviceNameFor(const std::string& machine, bool pad);
};

#endif
