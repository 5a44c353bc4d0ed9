#include "tspacket.h"

#include <string.h>

TsPacket::TsPacket() : data_(own_) { memset(own_, 0, sizeof(own_)); }

TsPacket::TsPacket(const TsPacket& other) : data_(own_) { *this = other; }

// A copy of a view of external bytes views the same bytes; a copy of a
// packet held in own storage gets its own copy of it.
TsPacket& TsPacket::operator=(const TsPacket& other) {
    if (this == &other) return *this;
    memcpy(own_, other.own_, sizeof(own_));
    data_ = other.data_ == other.own_ ? own_ : other.data_;
    return *this;
}

void TsPacket::setData(unsigned char* p) { data_ = p; }

bool TsPacket::isSync() const { return data_[0] == 0x47; }

int TsPacket::getPayloadUnitStart() const { return (data_[1] >> 6) & 1; }

int TsPacket::getPid() const { return ((data_[1] & 0x1f) << 8) | data_[2]; }

void TsPacket::setPid(int pid) {
    data_[1] = (unsigned char)((data_[1] & 0xe0) | ((pid >> 8) & 0x1f));
    data_[2] = (unsigned char)(pid & 0xff);
}

int TsPacket::getAdaptationFieldControl() const { return (data_[3] >> 4) & 3; }

unsigned char* TsPacket::getPayload() { return data_ + 4; }

unsigned char* TsPacket::getSection(int* room) {
    if (room != nullptr) *room = 0;
    int control = getAdaptationFieldControl();
    if ((control & 1) == 0) return nullptr;  // adaptation field only, or reserved: no payload

    // Both lengths come from the stream: each is checked against the packet
    // before the next byte is read.
    int offset = 4;
    if (control & 2) offset += 1 + data_[offset];  // adaptation_field_length and the field
    if (offset >= kTsPacketSize) return nullptr;
    offset += 1 + data_[offset];  // pointer_field and the bytes it skips
    if (offset >= kTsPacketSize) return nullptr;

    if (room != nullptr) *room = kTsPacketSize - offset;
    return data_ + offset;
}
