// Which of libVLC's messages reach the log: a burst per kind of message,
// the repeats counted and summed up once their window is over; a bounded
// table of kinds that never loses a count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlclogfilter.h"

namespace {

const char kModule[] = "alsa audio output";
const char kFormat[] = "cannot open ALSA device \"%s\": %s";
const char kText[] = "cannot open ALSA device \"default\": No such file or directory";

std::vector<std::string> takeAll(VlcLogFilter* filter, int64_t from, int64_t step, int count,
                                 const std::string& module, const std::string& format,
                                 const std::string& text) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> lines = filter->take(from + i * step, module, format, text);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// A decoder asking again for an output that cannot open, 40 times a
// second for five minutes: a few lines a minute, every repeat counted.
TEST(VlcLogFilter, RepeatsPastTheBurstAreCountedAndSummedUpOnceTheirWindowIsOver) {
    VlcLogFilter filter;
    const std::string line = std::string(kModule) + ": " + kText;
    std::vector<std::string> out = takeAll(&filter, 0, 25, 40 * 300, kModule, kFormat, kText);
    const std::string count =
        line + " (" + std::to_string(40 * 60 - VlcLogFilter::kBurst) + " more like it within 60 s)";
    std::vector<std::string> minute = {line, line, line};
    std::vector<std::string> expected;
    for (int m = 0; m < 5; ++m) {
        if (m > 0) expected.push_back(count);
        expected.insert(expected.end(), minute.begin(), minute.end());
    }
    EXPECT_EQ(expected, out);
    // The last minute's count comes with the next message, of any kind.
    out = filter.take(300000 + 60000, "main decoder", "failed to create audio output",
                      "failed to create audio output");
    EXPECT_EQ((std::vector<std::string>{count, "main decoder: failed to create audio output"}), out);
    // Other texts of one module and format are one kind; another module
    // or format is a kind of its own.
    VlcLogFilter other;
    EXPECT_EQ(3u, takeAll(&other, 0, 10, 5, kModule, kFormat, "one text").size() +
                      takeAll(&other, 100, 10, 5, kModule, kFormat, "another text").size());
    EXPECT_EQ(3u, takeAll(&other, 200, 10, 5, "pulse audio output", kFormat, kText).size());
    EXPECT_EQ(3u, takeAll(&other, 300, 10, 5, kModule, "another format", kText).size());
}

// Messages of ever new kinds: the table stays bounded; the kind that gives
// way first logs the repeats it counted; seen again, it starts afresh.
TEST(VlcLogFilter, TableOfKindsStaysBoundedAndLosesNoCount) {
    VlcLogFilter filter;
    EXPECT_EQ(3u, takeAll(&filter, 0, 1, 10, kModule, kFormat, kText).size());
    std::vector<std::string> out;
    for (size_t k = 0; k < VlcLogFilter::kMaxKinds; ++k) {
        std::string format = "message " + std::to_string(k);
        std::vector<std::string> lines = filter.take(100 + (int64_t)k, "main", format, format);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    // The last new kind pushed the flooding one out: its count first.
    const size_t k = VlcLogFilter::kMaxKinds;
    ASSERT_EQ(k + 1, out.size());
    EXPECT_EQ(std::string(kModule) + ": " + kText + " (7 more like it within 60 s)", out[k - 1]);
    EXPECT_EQ("main: message " + std::to_string(k - 1), out[k]);
    EXPECT_EQ(3u, takeAll(&filter, 1000, 1, 5, kModule, kFormat, kText).size());
}

}  // namespace
