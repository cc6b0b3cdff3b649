// Report forms of the controllers: bytes to TouchPoints.
#include "report/PointForms.h"

#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"

namespace {

constexpr ShiftOf kMouseShift = ReportFormOf(kMouseReportId).applied;
constexpr ShiftOf kVendorShift = ReportFormOf(kVendorReportId).applied;
constexpr ShiftOf kDigitizerShift = ReportFormOf(kDigitizerReportId).applied;
constexpr ShiftOf kMTouchShift = ReportFormOf(kMTouchReportId).applied;

TouchPoint ZeroPoint() {
    return TouchPoint{};
}

}  // namespace

int MouseShiftCount(uint8_t reportId, int32_t series, const ResolutionShifts& shifts) {
    switch (reportId) {
        case kMouseReportId:
            return ShiftValue(shifts, kMouseShift) - 1;
        case kVendorReportId:
            return ShiftValue(shifts, kVendorShift) - 1;
        case kDigitizerReportId:
            return ShiftValue(shifts, kDigitizerShift) - 1;
        case kMTouchReportId:
            return series > SERIES_OLM ? ShiftValue(shifts, kMTouchShift) : 0;
        default:
            return 0;
    }
}

TouchPoint ParseMouseForm(const uint8_t* report, int shiftCount) {
    TouchPoint point = ZeroPoint();
    point.State = report[1] & 0x01;
    // Bits 2 to 6 hold the ID, so 0x0D reads as contact 3, down. IDs up to 31 can come out;
    // ProcessPoint drops those at or above the contact limit.
    point.ID = (report[1] >> 2) & 0x1F;
    point.X = ShiftCoordinate(ReportLe16(report + 2), shiftCount);
    point.Y = ShiftCoordinate(ReportLe16(report + 4), shiftCount);
    return point;
}

TouchPoint ParseTwoContactForm(const uint8_t* report, int contact, int shiftCount) {
    // The two contact blocks are 8 bytes apart and end at byte 16, just before the count in byte
    // 17.
    const uint8_t* base = report + (contact == 0 ? 1 : 9);
    TouchPoint point = ZeroPoint();
    point.State = base[0] & 0x01;
    point.ID = base[3];
    point.X = ShiftCoordinate(ReportLe16(base + 4), shiftCount);
    point.Y = ShiftCoordinate(ReportLe16(base + 6), shiftCount);
    return point;
}

int TwoContactCount(const uint8_t* report) {
    return report[17];
}

int32_t DecodeTilt(uint32_t raw) {
    raw &= 0xFFFF;
    // 6000 stays 6000, while 0xFFFF becomes -1.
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
    // A hovering pen has State 0 with inrange still set, so the hold filter, which drops only
    // touching points, lets its moves through.
    point.State = point.tip;
    point.X = int32_t(ReportLe16(report + 2));
    point.Y = int32_t(ReportLe16(report + 4));
    point.Z = int32_t(ReportLe16(report + 6));
    point.tilt_x = DecodeTilt(ReportLe16(report + 8));
    point.tilt_y = DecodeTilt(ReportLe16(report + 10));
    // The invert bit alone picks the emitter, so exactly one of the two flags is set; the eraser
    // bit then tells BuildEraserEvent whether the rubber is down or leaving.
    point.bEraser = point.invert ? 1 : 0;
    point.bPen = point.invert ? 0 : 1;
    return point;
}

TouchPoint ParseSerialForm(const uint8_t* packet, uint8_t devInterface) {
    TouchPoint point = ZeroPoint();
    point.State = packet[0] & 0x01;
    // 11-bit coordinates, sent as 4 high and 7 low bits, doubled to 0..4094.
    point.X = (((packet[1] & 0x0F) << 7) | (packet[2] & 0x7F)) * 2;
    point.Y = (((packet[3] & 0x0F) << 7) | (packet[4] & 0x7F)) * 2;
    const bool multiContact = (packet[0] & kPointMultiContactBits) == kPointMultiContactBits;
    // The sixth byte is read only under both conditions; any other packet keeps ID 0. The mask
    // holds the ID within 0 to 31.
    if (devInterface == DEV_RS232 && multiContact)
        point.ID = (packet[5] - kContactLetterBase) & 31;
    return point;
}
