// Stream-key lists: the tracker's live list, the time-shift key item and a
// source's relayed list, each read into a StreamKeyTable, then looked up.
#include <stddef.h>
#include <stdint.h>

#include "fuzzquiet.h"
#include "streamkeytable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 1 || size > 4096) return 0;
    static const uint8_t kSession[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t* p = data + 1;
    int len = (int)size - 1;
    StreamKeyTable table;
    switch (data[0] % 3) {
        case 0:
            table.setLiveList(p, len, kSession);
            break;
        case 1:
            table.setTimeShiftKey(p, len, kSession);
            break;
        default:
            table.setRelayedList(p, len);
            break;
    }
    if (table.count() < 0 || table.count() > 30) __builtin_trap();
    for (int i = 0; i < table.count(); ++i) table.find((int64_t)table.entry(i).startChunk);
    table.find(0);
    table.find(((int64_t)1 << 40) - 1);
    return 0;
}
