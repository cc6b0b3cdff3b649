// The report forms of the controllers, as pure functions from report bytes
// and the little device state they depend on to TouchPoints. The member
// ParsePointPacket hands them the record's own state and passes their
// contacts to the pipeline.
#pragma once

#include <cstdint>

#include "base/DebugLog.h"
#include "report/ReportForms.h"
#include "report/ReportState.h"
#include "report/TouchPoint.h"

// Which form a report is, decided by its first byte and the series code.
enum class ReportForm {
    Ignored,
    TwoContact,  // 0x04 from series 11
    Parallel,    // 0x06: five 10-byte slots per packet
    Wide,        // 0x17: four 14-byte slots per packet
    Mouse,       // 0x01, 0x03, 0x02 (series <= 21), 0x04 (not series 11)
    Pen,         // 0x02 from series above 21
    Serial,      // any first byte with bit 7 set
};

// Every form reads fixed offsets; the highest is byte 51 of a 0x17 report.
// Callers hand over a buffer of at least this many bytes.
constexpr int kPointReportMinBuffer = 64;

ReportForm ClassifyReport(uint8_t firstByte, int32_t series);

// The little-endian 16-bit value at bytes.
inline uint32_t ReportLe16(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8);
}

// Arithmetic right shift of an unsigned 16-bit coordinate. A negative count
// (a descriptor shift of 0 or -1 in a form that subtracts 1) would be an
// undefined shift: the raw value is taken unshifted instead.
inline int32_t ShiftCoordinate(uint32_t raw, int count) {
    // A descriptor without a usable logical maximum (shift 0 or -1) makes
    // the count of the forms that subtract 1 negative; the coordinate is
    // then taken as the controller sent it rather than lost.
    if (count <= 0)
        return int32_t(raw & 0xFFFF);
    if (count > 15)
        return 0;
    return int32_t(raw & 0xFFFF) >> count;
}

// Shift count of the mouse form for its report ID.
int MouseShiftCount(uint8_t reportId, int32_t series, const ResolutionShifts& shifts);

TouchPoint ParseMouseForm(const uint8_t* report, int shiftCount);
// contact 0 or 1 of a 0x04 report of series 11; byte 17 tells whether the
// second contact is present (TwoContactCount).
TouchPoint ParseTwoContactForm(const uint8_t* report, int contact, int shiftCount);
int TwoContactCount(const uint8_t* report);
TouchPoint ParsePenForm(const uint8_t* report);
// Tilt values above 6000 stand for value - 65536.
int32_t DecodeTilt(uint32_t raw);

// Slot k of a multi-contact packet (0x06: k 0..4 with shift, 0x17: k 0..3).
constexpr int kParallelSlots = ReportFormOf(kParallelReportId).contactsPerPacket;
constexpr int kWideSlots = ReportFormOf(kWideReportId).contactsPerPacket;
constexpr int kParallelSlotSize = ReportFormOf(kParallelReportId).slotSize;
constexpr int kWideSlotSize = ReportFormOf(kWideReportId).slotSize;
inline TouchPoint ParseParallelSlot(const uint8_t* report, int slot, int shiftCount) {
    const uint8_t* base = report + 2 + kParallelSlotSize * slot;
    TouchPoint point{};
    point.State = base[0] & 0x01;
    point.ID = base[1];
    point.X = ShiftCoordinate(ReportLe16(base + 2), shiftCount);
    point.Y = ShiftCoordinate(ReportLe16(base + 4), shiftCount);
    return point;
}

inline TouchPoint ParseWideSlot(const uint8_t* report, int slot) {
    const uint8_t* base = report + 2 + kWideSlotSize * slot;
    TouchPoint point{};
    point.State = base[0] & 0x01;
    point.ID = base[1];
    point.X = int32_t(ReportLe16(base + 2));
    point.Y = int32_t(ReportLe16(base + 6));
    return point;
}

// Serial packet of an RS-232 or PS/2 controller (5 or 6 bytes), before the Y
// inversion of the serial ports. devInterface is 0 USB, 1 RS-232, 2 PS/2.
TouchPoint ParseSerialForm(const uint8_t* packet, uint8_t devInterface);
// Y as the serial ports report it, turned to the screen's top-down axis.
inline int32_t InvertSerialY(int32_t y) {
    return 4094 - y;
}

// Where a multi-contact packet stands among the frames, by its byte 1 (the
// frame's number of contacts in a first packet, 0 in a continuation).
enum class FramePacket {
    First,         // begins a frame
    FirstCutting,  // begins a frame while the previous one lacked packets
    Continuation,  // continues the frame in progress
    Lone,          // a continuation of no frame in progress: not handed on
};

// Updates the counters for a packet whose byte 1 is contactCount, logging a
// count that does not fit.
inline FramePacket BeginMultiContactPacket(FrameCounters& counters, int contactCount, int contactLimit) {
    DLOG(DBG_DATA, "TotalPtsCnt=%d", counters.TotalPtsCnt);
    if (counters.TotalPtsCnt <= 0) {
        if (contactCount == 0) {
            // Its first packet was lost, or the frame it belongs to was
            // already complete by its count. Its slots are no contacts of any
            // frame: an empty one would read as contact 0 lifted.
            DLOG(DBG_DATA, "Continuation packet without a frame in progress, skip packet");
            return FramePacket::Lone;
        }
        if (contactCount > contactLimit)
            DLOG(DBG_DATA, "NumsofContacts mismatch, skip packet\n");
        counters.RecvPtsCnt = 0;
        counters.TotalPtsCnt = contactCount;
        return FramePacket::First;
    }
    if (contactCount == 0)
        return FramePacket::Continuation;
    // A new frame began before the previous one was complete: the previous
    // one lost its last packets, the new one is counted on its own.
    DLOG(DBG_DATA, "TotalPtsCnt=%d", counters.TotalPtsCnt);
    DLOG(DBG_DATA, "NumsofContacts mismatch, skip packet\n");
    counters.RecvPtsCnt = 0;
    counters.TotalPtsCnt = contactCount;
    return FramePacket::FirstCutting;
}

// What to do after one valid slot was handed on: 1 when the frame is
// complete (counters cleared, the remaining slots carry no contacts), else 0.
inline int CountMultiContactSlot(FrameCounters& counters) {
    counters.RecvPtsCnt += 1;
    if (counters.RecvPtsCnt == counters.TotalPtsCnt) {
        counters.TotalPtsCnt = 0;
        counters.RecvPtsCnt = 0;
        return 1;
    }
    return 0;
}

constexpr int kMaxPointsPerReport = kParallelSlots;

// The contacts of one report and what they are to their frame. The forms
// 0x06, 0x17 and the two-contact 0x04 carry the number of contacts of their
// frame, so their frame is complete when its last contact has been parsed;
// the other forms leave that to the emitters' contact-order rule.
struct ReportContacts {
    int count;           // contacts stored in points, in report order
    bool counted;        // the form carries the number of contacts of its frame
    bool endsFrame;      // counted: after these contacts the frame is complete
    bool cutsOpenFrame;  // counted: the frame before this one lost its last
                         // packets and ends before these contacts
};

// The slots of one 0x06 or 0x17 packet that go on to the pipeline, with the
// frame counters updated.
ReportContacts ParseMultiContactPacket(const uint8_t* report, int shiftCount, int contactLimit,
                                       FrameCounters& counters, TouchPoint points[kMaxPointsPerReport]);

// One report of any form to the contacts that go on to the pipeline, in
// report order (none for an ignored report), parsed against the device's
// series, interface (0 USB, 1 RS-232, 2 PS/2), resolution shifts and
// contact limit. The series and interface by reference: only the forms
// that depend on them read them, not the multi-contact forms.
ReportContacts ParsePointReport(const uint8_t* report, const int32_t& series, const uint8_t& devInterface,
                                const ResolutionShifts& shifts, int contactLimit, FrameCounters& counters,
                                TouchPoint points[kMaxPointsPerReport]);

// The contact limit: SupportPoints capped at the size of the contact tables.
inline int ContactLimit(uint8_t supportPoints) {
    return supportPoints > kMaxContacts ? kMaxContacts : supportPoints;
}
