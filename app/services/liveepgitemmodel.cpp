#include "liveepgitemmodel.h"

#include <stdint.h>

#include "dateutil.h"
#include "jsonutil.h"

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

}  // namespace

int parseHexPrefix(const char* s) {
    if (s == nullptr) return 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    // Letters past "f" count on (g = 16 ... z = 35), as the guide's
    // producer has always read them; the value wraps as a 32-bit int.
    uint32_t value = 0;
    for (int digit; (digit = hexDigitValue(*s)) >= 0; ++s) value = value * 16u + (uint32_t)digit;
    return (int)value;
}

bool LiveEpgItemModel::initWithStringAndDayStr(const std::string& text, const std::string& day) {
    if (text.size() < 6) return false;
    // The six field characters are ASCII; a multi-byte character among
    // them would cut the name inside a character.
    for (size_t i = 0; i < 6; ++i) {
        if ((unsigned char)text[i] >= 0x80) return false;
    }
    minCount = parseHexPrefix(text.substr(0, 3).c_str());
    totalEpgLengthMin = parseHexPrefix(text.substr(3, 3).c_str());
    epgName = JSONUtil::cutText(text.substr(6));
    localDateStr = day + " " + DateUtil::timeStringByTimeMin(minCount);
    return true;
}
