// TsPacket: reads and patches the header of a 188-byte MPEG-TS packet in
// place (ISO/IEC 13818-1, big-endian fields) and finds where its PSI section
// starts. The pause-clip client uses it to locate and renumber PIDs. Plain
// value; one thread at a time.
#ifndef TAVIK_TSPACKET_H
#define TAVIK_TSPACKET_H

const int kTsPacketSize = 188;

class TsPacket {
public:
    TsPacket();
    TsPacket(const TsPacket& other);
    TsPacket& operator=(const TsPacket& other);

    // Views the packet at `p`, which must hold 188 bytes. Until then the
    // view is of the object's own (zeroed) storage.
    void setData(unsigned char* p);
    unsigned char* getData() { return data_; }

    bool isSync() const;                  // first byte 0x47
    int getPayloadUnitStart() const;      // bit 6 of byte 1
    int getPid() const;                   // 13 bits
    void setPid(int pid);                 // keeps error, unit-start and priority bits
    int getAdaptationFieldControl() const;  // 1 payload, 2 adaptation, 3 both
    unsigned char* getPayload();          // the byte after the 4-byte header

    // The first byte of the PSI section: past the adaptation field (when
    // there is one) and past the pointer field. Null when the packet has no
    // payload, or when those lengths put the section at or beyond the end
    // of the packet. `room`, when given, receives the bytes from the
    // section's start to the end of the packet (0 with a null result).
    unsigned char* getSection(int* room = nullptr);

private:
    unsigned char* data_;
    unsigned char own_[kTsPacketSize];
};

#endif
