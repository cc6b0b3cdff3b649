/*
 * Builds input reports and serial packets byte by byte from contacts and pen samples, keeping no
 * state between calls. Contact coordinates in the USB reports pass through ToLogical and are
 * stored low byte first by Put16. The two multi-slot forms share SlotFrame and differ in slot
 * count, slot size and where Y sits.
 */
#include "SimReports.h"

#include <algorithm>

namespace sim {

namespace {

void Put16(Bytes& b, size_t at, int v) {
    b[at] = uint8_t(v & 0xFF);
    b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

std::vector<Bytes> SlotFrame(uint8_t reportId, size_t slots, size_t slotSize, size_t ySkip,
                             const std::vector<Contact>& contacts, uint16_t logicalMax) {
    std::vector<Bytes> packets;
    size_t size = 2 + slots * slotSize;
    // The second condition yields one packet with count 0 when there are no contacts. Six contacts
    // in five slots make two packets: count 6 with five contacts, then count 0 with the last.
    for (size_t at = 0; at < contacts.size() || packets.empty(); at += slots) {
        Bytes p(size, 0);
        p[0] = reportId;
        p[1] = at == 0 ? uint8_t(contacts.size()) : 0;
        for (size_t k = 0; k < slots && at + k < contacts.size(); ++k) {
            const Contact& c = contacts[at + k];
            size_t o = 2 + k * slotSize;
            p[o] = c.down ? 1 : 0;
            p[o + 1] = uint8_t(c.id);
            Put16(p, o + 2, ToLogical(c.x, logicalMax));
            // ySkip leaves a gap after X: in the first slot of the wide form X is at bytes 4 and
            // 5, Y at 8 and 9.
            Put16(p, o + 4 + ySkip, ToLogical(c.y, logicalMax));
        }
        packets.push_back(p);
        if (contacts.empty())
            break;
    }
    return packets;
}

}  // namespace

int ToLogical(int v, uint16_t logicalMax) {
    if (logicalMax == 0 || logicalMax == 4095)
        return v;
    // Scales by range sizes, 4096 steps to logicalMax + 1: with 16383, 2048 becomes 8192 and 4095
    // becomes 16380.
    return int((long(v) * (long(logicalMax) + 1)) / 4096);
}

Bytes MouseReport(uint8_t reportId, const Contact& c, uint16_t logicalMax) {
    Bytes p(6, 0);
    p[0] = reportId;
    // Bit 0 is the touch state and bits 2 to 6 the contact ID, so contact 3 touching gives 0x0D.
    p[1] = uint8_t((c.down ? 1 : 0) | ((c.id & 0x1F) << 2));
    Put16(p, 2, ToLogical(c.x, logicalMax));
    Put16(p, 4, ToLogical(c.y, logicalMax));
    return p;
}

Bytes TwoContactReport(const std::vector<Contact>& contacts, uint16_t logicalMax) {
    Bytes p(18, 0);
    p[0] = 0x04;
    for (size_t k = 0; k < 2 && k < contacts.size(); ++k) {
        size_t o = 1 + 8 * k;
        p[o] = contacts[k].down ? 1 : 0;
        p[o + 3] = uint8_t(contacts[k].id);
        Put16(p, o + 4, ToLogical(contacts[k].x, logicalMax));
        Put16(p, o + 6, ToLogical(contacts[k].y, logicalMax));
    }
    // Capped like the loop above, so the count never exceeds the contacts carried.
    p[17] = uint8_t(std::min<size_t>(contacts.size(), 2));
    return p;
}

Bytes PenReport(const PenSample& s) {
    Bytes p(12, 0);
    p[0] = 0x02;
    p[1] = uint8_t((s.tip ? 0x01 : 0) | (s.barrel ? 0x02 : 0) | (s.invert ? 0x04 : 0) |
                   (s.eraser ? 0x08 : 0) | (s.inRange ? 0x20 : 0));
    Put16(p, 2, s.x);
    Put16(p, 4, s.y);
    Put16(p, 6, s.pressure);
    // Two's complement in 16 bits: -5 becomes 65531, sent as FB FF.
    Put16(p, 8, s.tiltX < 0 ? 65536 + s.tiltX : s.tiltX);
    Put16(p, 10, s.tiltY < 0 ? 65536 + s.tiltY : s.tiltY);
    return p;
}

std::vector<Bytes> ParallelFrame(const std::vector<Contact>& contacts, uint16_t logicalMax) {
    return SlotFrame(0x06, 5, 10, 0, contacts, logicalMax);
}

std::vector<Bytes> WideFrame(const std::vector<Contact>& contacts, uint16_t logicalMax) {
    return SlotFrame(0x17, 4, 14, 2, contacts, logicalMax);
}

Bytes SerialPoint(const Contact& c, bool sixByte) {
    // Halving fits the value into 11 bits, sent as 4 high and 7 low bits: 4095 becomes 2047, sent
    // as 0F 7F. The bytes after the first thus stay below 0x80, and the set top bit marks a
    // packet's start.
    int x = std::clamp(c.x, 0, 4095) / 2;
    int y = std::clamp(c.y, 0, 4095) / 2;
    Bytes p(sixByte ? 6 : 5, 0);
    p[0] = uint8_t(0x80 | (c.down ? 1 : 0) | (sixByte ? 0x20 : 0));
    p[1] = uint8_t((x >> 7) & 0x0F);
    p[2] = uint8_t(x & 0x7F);
    p[3] = uint8_t((y >> 7) & 0x0F);
    p[4] = uint8_t(y & 0x7F);
    if (sixByte)
        p[5] = uint8_t('A' + (c.id & 31));
    return p;
}

Bytes VirtualKeyReport(uint8_t header, int series, int keyIndex, bool pressed) {
    // Series 22 leaves out the 0x36 byte, so its length is 3 instead of 4.
    if (series == 22)
        return Bytes{header, 0x03, 0x2F, uint8_t(pressed ? 1 : 0), uint8_t(keyIndex)};
    return Bytes{header, 0x04, 0x36, 0x2F, uint8_t(pressed ? 1 : 0), uint8_t(keyIndex)};
}

}  // namespace sim
