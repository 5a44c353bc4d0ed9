// TS packets and their PSI sections: every accessor of TsPacket over each
// 188-byte packet of the input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzzquiet.h"
#include "tspacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    unsigned char packet[188];
    for (size_t off = 0; off < size && off < 188 * 64; off += 188) {
        memset(packet, 0xff, sizeof(packet));
        memcpy(packet, data + off, size - off < 188 ? size - off : 188);
        TsPacket p;
        p.setData(packet);
        volatile int sink = p.isSync() + p.getPayloadUnitStart() + p.getPid() + p.getAdaptationFieldControl();
        (void)sink;
        int room = 0;
        unsigned char* s = p.getSection(&room);
        if (s != nullptr) {
            // Everything the section claims must lie inside the packet.
            if (s < packet || s + room > packet + sizeof(packet)) __builtin_trap();
            volatile unsigned char last = room > 0 ? s[room - 1] : 0;
            (void)last;
        }
        p.setPid(p.getPid() ^ 1);
    }
    return 0;
}
