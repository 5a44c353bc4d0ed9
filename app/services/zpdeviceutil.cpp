/*
 * Finds a model name by walking a constant table and comparing whole identifiers. deviceName only
 * gathers the two inputs, the identifier and the interface idiom, and leaves the choice to
 * deviceNameFor, which depends on nothing but its arguments and the table.
 */
#include "zpdeviceutil.h"

#include "commonuiparams.h"
#include "deviceinfo.h"

namespace {

// Both fields point at string literals, so the table owns nothing and is never freed.
struct ModelRow {
    const char* machine;
    const char* name;
};

// 46 machine identifiers and their model names.
const ModelRow kModels[] = {
    {"iPhone1,1", "iPhone"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},
    {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},
    {"iPad2,5", "iPad mini"},
    {"iPad2,6", "iPad mini"},
    {"iPad2,7", "iPad mini"},
    {"iPad3,1", "iPad 3"},
    {"iPad3,2", "iPad 3"},
    {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"},
    {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},
    {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},
    {"iPad4,3", "iPad Air"},
    {"iPad4,4", "iPad mini 2"},
    {"iPad4,5", "iPad mini 2"},
    {"iPad4,6", "iPad mini 2"},
    {"iPad4,7", "iPad mini 3"},
    {"iPad4,8", "iPad mini 3"},
    {"iPad4,9", "iPad mini 3"},
    {"iPad5,3", "iPad Air 2"},
    {"iPad5,4", "iPad Air 2"},
    {"iPod1,1", "iPod touch"},
    {"iPod2,1", "iPod touch (2nd gen)"},
    {"iPod3,1", "iPod touch (3rd gen)"},
    {"iPod4,1", "iPod touch (4th gen)"},
    {"iPod5,1", "iPod touch (5th gen)"},
    {"i386", "Simulator"},
    {"x86_64", "Simulator"},
};

}  // namespace

std::string ZPDeviceUtil::deviceName() {
    return deviceNameFor(DeviceInfo::modelIdentifier(), isPad());
}

std::string ZPDeviceUtil::deviceNameFor(const std::string& machine, bool pad) {
    // The match is exact, with case and comma: "iPad5,3" gives "iPad Air 2", while "iPad5" matches
    // no row.
    for (const ModelRow& row : kModels) {
        if (machine == row.machine) return row.name;
    }
    // Only identifiers without a row get here, so pad never overrides the table: "iPhone8,1" with
    // pad false gives "iPhone".
    return pad ? "iPad" : "iPhone";
}
