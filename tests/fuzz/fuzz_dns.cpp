// DNS answers: DnsMessage::parseAnswer for an A and an MX query, against
// the question the resolver would have asked.
#include <stddef.h>
#include <stdint.h>

#include "dnsmessage.h"
#include "fuzzquiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size > 4096) return 0;
    // The first two bytes are taken as the query id so that the fuzzer can
    // match it.
    uint16_t id = size >= 2 ? (uint16_t)(data[0] | data[1] << 8) : 0;
    DnsMessage::Answer a;
    DnsMessage::parseAnswer(data, (int)size, id, "tracker.example", 1, &a);
    DnsMessage::parseAnswer(data, (int)size, id, "tracker.example.", 15, &a);
    return 0;
}
