// One programme of the guide: its start (minutes after midnight of its day),
// length in minutes, name, and the day and start time as
// "yyyy-MM-dd HH:mm". Built by the guide parser, read by the on-air
// lookups and the guide screen.
//
// A plain value; copy it freely between threads.
#ifndef TAVIK_LIVEEPGITEMMODEL_H
#define TAVIK_LIVEEPGITEMMODEL_H

#include <string>

class LiveEpgItemModel {
public:
    int minCount = 0;
    int totalEpgLengthMin = 0;
    std::string epgName;
    std::string localDateStr;

    // Reads one item "SSSLLLname" of `day`. False for a text shorter than
    // six characters or with a non-ASCII byte among the first six.
    bool initWithStringAndDayStr(const std::string& text, const std::string& day);
};

// The value of the leading hex digits of `s` after an optional "0x"/"0X";
// letters of either case count on past f (g = 16 ... z = 35). Wraps as a
// 32-bit int. Zero for an empty or null text.
int parseHexPrefix(const char* s);

#endif
