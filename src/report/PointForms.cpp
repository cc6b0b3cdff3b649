// Report forms of the controllers: bytes to TouchPoints.
#include "report/PointForms.h"

#include "daemon/DebugLog.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"

namespace {

uint32_t Le16(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8);
}

TouchPoint ZeroPoint() {
    return TouchPoint{};
}

}  // namespace

ReportForm ClassifyReport(uint8_t firstByte, int32_t series) {
    if (firstByte == 0x04 && series == SERIES_KRT_2900_B62NX)
        return ReportForm::TwoContact;
    if (firstByte == 0x06)
        return ReportForm::Parallel;
    if (firstByte == 0x17)
        return ReportForm::Wide;
    if (firstByte == kUsbCmdHeader || firstByte == 0x01)  // raw points come in the vendor report
        return ReportForm::Mouse;
    if (firstByte == 0x02)
        return series > SERIES_PCAP_2490 ? ReportForm::Pen : ReportForm::Mouse;
    if (firstByte == 0x04)
        return ReportForm::Mouse;
    if (firstByte & kPointPacketBit)
        return ReportForm::Serial;
    return ReportForm::Ignored;
}

int32_t ShiftCoordinate(uint32_t raw, int count) {
    // A descriptor without a usable logical maximum (shift 0 or -1) makes
    // the count of the forms that subtract 1 negative; the coordinate is
    // then taken as the controller sent it rather than lost.
    if (count <= 0)
        return int32_t(raw & 0xFFFF);
    if (count > 15)
        return 0;
    return int32_t(raw & 0xFFFF) >> count;
}

int MouseShiftCount(uint8_t reportId, int32_t series, const ResolutionShifts& shifts) {
    switch (reportId) {
        case 0x01:
        case kUsbCmdHeader:  // raw points in the vendor report
            return shifts.MouseResolShift - 1;
        case 0x02:
            return shifts.DigitizerResolShift - 1;
        case 0x04:
            return series > SERIES_OLM ? shifts.MTouchResolShift : 0;
        default:
            return 0;
    }
}

TouchPoint ParseMouseForm(const uint8_t* report, int shiftCount) {
    TouchPoint point = ZeroPoint();
    point.State = report[1] & 0x01;
    point.ID = (report[1] >> 2) & 0x1F;
    point.X = ShiftCoordinate(Le16(report + 2), shiftCount);
    point.Y = ShiftCoordinate(Le16(report + 4), shiftCount);
    return point;
}

TouchPoint ParseTwoContactForm(const uint8_t* report, int contact, int shiftCount) {
    const uint8_t* base = report + (contact == 0 ? 1 : 9);
    TouchPoint point = ZeroPoint();
    point.State = base[0] & 0x01;
    point.ID = base[3];
    point.X = ShiftCoordinate(Le16(base + 4), shiftCount);
    point.Y = ShiftCoordinate(Le16(base + 6), shiftCount);
    return point;
}

int TwoContactCount(const uint8_t* report) {
    return report[17];
}

int32_t DecodeTilt(uint32_t raw) {
    raw &= 0xFFFF;
    return raw > 6000 ? int32_t(raw) - 65536 : int32_t(raw);
}

TouchPoint ParsePenForm(const uint8_t* report) {
    const uint8_t status = report[1];
    TouchPoint point = ZeroPoint();
    point.tip = status & 0x01;
    point.barrel = (status >> 1) & 0x01;
    point.invert = (status >> 2) & 0x01;
    point.eraser = (status >> 3) & 0x01;
    point.inrange = (status >> 5) & 0x01;
    point.ID = 0;
    point.State = point.tip;
    point.X = int32_t(Le16(report + 2));
    point.Y = int32_t(Le16(report + 4));
    point.Z = int32_t(Le16(report + 6));
    point.tilt_x = DecodeTilt(Le16(report + 8));
    point.tilt_y = DecodeTilt(Le16(report + 10));
    point.bEraser = point.invert ? 1 : 0;
    point.bPen = point.invert ? 0 : 1;
    return point;
}

TouchPoint ParseParallelSlot(const uint8_t* report, int slot, int shiftCount) {
    const uint8_t* base = report + 2 + 10 * slot;
    TouchPoint point = ZeroPoint();
    point.State = base[0] & 0x01;
    point.ID = base[1];
    point.X = ShiftCoordinate(Le16(base + 2), shiftCount);
    point.Y = ShiftCoordinate(Le16(base + 4), shiftCount);
    return point;
}

TouchPoint ParseWideSlot(const uint8_t* report, int slot) {
    const uint8_t* base = report + 2 + 14 * slot;
    TouchPoint point = ZeroPoint();
    point.State = base[0] & 0x01;
    point.ID = base[1];
    point.X = int32_t(Le16(base + 2));
    point.Y = int32_t(Le16(base + 6));
    return point;
}

TouchPoint ParseSerialForm(const uint8_t* packet, uint8_t devInterface) {
    TouchPoint point = ZeroPoint();
    point.State = packet[0] & 0x01;
    // 11-bit coordinates, sent as 4 high and 7 low bits, doubled to 0..4094.
    point.X = (((packet[1] & 0x0F) << 7) | (packet[2] & 0x7F)) * 2;
    point.Y = (((packet[3] & 0x0F) << 7) | (packet[4] & 0x7F)) * 2;
    const bool multiContact = (packet[0] & kPointMultiContactBits) == kPointMultiContactBits;
    if (devInterface == DEV_RS232 && multiContact)
        point.ID = (packet[5] - kContactLetterBase) & 31;
    return point;
}

FramePacket BeginMultiContactPacket(FrameCounters& counters, int contactCount, int contactLimit) {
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

int CountMultiContactSlot(FrameCounters& counters) {
    counters.RecvPtsCnt += 1;
    if (counters.RecvPtsCnt == counters.TotalPtsCnt) {
        counters.TotalPtsCnt = 0;
        counters.RecvPtsCnt = 0;
        return 1;
    }
    return 0;
}
