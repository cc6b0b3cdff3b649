// Point and key reports of the family's controllers, built from contacts in
// controller coordinates (0 to 4095 on both axes). Each builder gives the
// exact bytes a controller sends: one USB input report (report ID first) or
// one serial packet.
#pragma once

#include <cstdint>
#include <vector>

#include "SimProtocol.h"

namespace sim {

struct Contact {
    int id = 0;
    bool down = true;
    int x = 0;
    int y = 0;
};

struct PenSample {
    int x = 0;
    int y = 0;
    int pressure = 0;
    int tiltX = 0;  // negative values travel as 65536 + value
    int tiltY = 0;
    bool tip = false;
    bool barrel = false;
    bool invert = false;
    bool eraser = false;
    bool inRange = true;
};

// Scales a 0..4095 coordinate to a report's declared logical range.
int ToLogical(int v, uint16_t logicalMax);

// Single-contact form of reports 0x01 to 0x04 (6 bytes).
Bytes MouseReport(uint8_t reportId, const Contact& c, uint16_t logicalMax);
// Two-contact form of report 0x04 (18 bytes).
Bytes TwoContactReport(const std::vector<Contact>& contacts, uint16_t logicalMax);
// Pen form of report 0x02 (12 bytes).
Bytes PenReport(const PenSample& p);
// One frame in the parallel form (0x06, five slots a packet) or the wide
// form (0x17, four slots a packet): the first packet announces the count,
// continuation packets carry 0.
std::vector<Bytes> ParallelFrame(const std::vector<Contact>& contacts, uint16_t logicalMax);
std::vector<Bytes> WideFrame(const std::vector<Contact>& contacts, uint16_t logicalMax);
// Serial point packet: 5 bytes, or 6 with the contact letter when sixByte.
Bytes SerialPoint(const Contact& c, bool sixByte);
// Virtual-key report as a command packet; series 22 uses the short layout.
Bytes VirtualKeyReport(uint8_t header, int series, int keyIndex, bool pressed);

}  // namespace sim
