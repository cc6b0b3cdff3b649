// Dispatch of a point report by its form, and the multi-contact frames.
#include "base/DebugLog.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"
#include "report/PointForms.h"

namespace {

// Both shifts are looked up at compile time. An ID without a row in kReportForms would make
// ReportFormOf dereference nullptr in a constant expression, so the build fails instead of the
// parser.
constexpr ShiftOf kParallelShift = ReportFormOf(kParallelReportId).applied;
constexpr ShiftOf kMTouchShift = ReportFormOf(kMTouchReportId).applied;

void LogContact(const char* format, const TouchPoint& point) {
    DLOG(DBG_DATA, format, point.ID, point.X, point.Y, point.State);
}

// Fills points[0] and, only when TwoContactCount gives exactly 2, points[1]; any other count, 0
// included, still yields one contact. Both contacts take one less than the stored MTouch shift, so
// a stored 3 is applied as 2.
int ParseTwoContactReport(const uint8_t* report, const ResolutionShifts& shifts, TouchPoint* points) {
    const int shift = ShiftValue(shifts, kMTouchShift) - 1;
    int count = 0;
    points[count] = ParseTwoContactForm(report, 0, shift);
    // LogContact is a function, so its argument is evaluated and count advances even when logging
    // is off.
    LogContact("0x04 specail: ID=%d, X=%d, Y=%d, State=%d", points[count++]);
    if (TwoContactCount(report) == 2) {
        points[count] = ParseTwoContactForm(report, 1, shift);
        LogContact("0x04 specail: ID=%d, X=%d, Y=%d, State=%d", points[count++]);
    }
    return count;
}

void LogPen(const TouchPoint& point) {
    DLOG(DBG_DATA,
         "PEN: bEraser=%d, bPen=%d, ID=%d, X=%d, Y=%d, Z=%d, tilt_x=%d, tilt_y=%d, inrange=%d, "
         "tip=%d, invert=%d, eraser=%d, barrel=%d",
         point.bEraser, point.bPen, point.ID, point.X, point.Y, point.Z, point.tilt_x, point.tilt_y,
         point.inrange, point.tip, point.invert, point.eraser, point.barrel);
}

// The report ID matters twice: MouseShiftCount picks the shift from it together with the series,
// and it selects the label of the log line. Vendor reports share the 0x01 label.
TouchPoint ParseMouseReport(const uint8_t* report, int32_t series, const ResolutionShifts& shifts) {
    const TouchPoint point = ParseMouseForm(report, MouseShiftCount(report[0], series, shifts));
    if (report[0] == kDigitizerReportId)
        LogContact("0x02: ID=%d, X=%d, Y=%d, State=%d", point);
    else if (report[0] == kMTouchReportId)
        LogContact("0x04: ID=%d, X=%d, Y=%d, State=%d", point);
    else
        LogContact("0x01: ID=%d, X=%d, Y=%d, State=%d", point);
    return point;
}

// The two-contact form and the forms of one contact. Out of line, so that
// the multi-contact forms, which most controllers send, do not pay for the
// registers these calls need.
__attribute__((noinline)) ReportContacts ParseOtherReport(ReportForm form, const uint8_t* report,
                                                          int32_t series, uint8_t devInterface,
                                                          const ResolutionShifts& shifts,
                                                          TouchPoint* points) {
    switch (form) {
        case ReportForm::TwoContact:
            // One report is one frame; byte 17 says how many of its two
            // contacts it carries.
            return ReportContacts{ParseTwoContactReport(report, shifts, points), true, true, false};
        case ReportForm::Pen:
            points[0] = ParsePenForm(report);
            LogPen(points[0]);
            break;
        case ReportForm::Mouse:
            points[0] = ParseMouseReport(report, series, shifts);
            break;
        case ReportForm::Serial:
            points[0] = ParseSerialForm(report, devInterface);
            LogContact("0x80: ID=%d, X=%d, Y=%d, State=%d", points[0]);
            break;
        // ParsePointReport handles the Parallel, Wide and Ignored forms itself, so from there this
        // branch is not reached; it returns no contact and leaves any open frame alone.
        default:
            return ReportContacts{0, false, false, false};
    }

    // The inversion comes after the contact was logged, so the log shows Y as ParseSerialForm
    // returned it. Serial reports from other ports keep that Y.
    if ((devInterface == DEV_RS232 || devInterface == DEV_PS2) && form == ReportForm::Serial)
        points[0].Y = InvertSerialY(points[0].Y);
    // With counted false, ParsePointPacket leaves bHoldContacts at 0 and sends no held frame
    // afterwards.
    return ReportContacts{1, false, false, false};
}

}  // namespace

// The order of the tests decides the form. The series-specific test must precede the general one
// for the same ID, and the bit test comes last so that an ID with a form of its own is never taken
// for Serial.
ReportForm ClassifyReport(uint8_t firstByte, int32_t series) {
    if (firstByte == kMTouchReportId && series == SERIES_KRT_2900_B62NX)
        return ReportForm::TwoContact;
    if (firstByte == kParallelReportId)
        return ReportForm::Parallel;
    if (firstByte == kWideReportId)
        return ReportForm::Wide;
    if (firstByte == kVendorReportId || firstByte == kMouseReportId)
        return ReportForm::Mouse;
    if (firstByte == kDigitizerReportId)
        return series > SERIES_PCAP_2490 ? ReportForm::Pen : ReportForm::Mouse;
    if (firstByte == kMTouchReportId)
        return ReportForm::Mouse;
    if (firstByte & kPointPacketBit)
        return ReportForm::Serial;
    return ReportForm::Ignored;
}

// A frame may span several packets, so its progress lives in counters and must survive between
// calls. With 7 contacts announced in report[1], parallel packets bring 5 and then 2, and only the
// second sets endsFrame.
[[gnu::hot]] ReportContacts ParseMultiContactPacket(const uint8_t* report, int shiftCount, int contactLimit,
                                                    FrameCounters& counters,
                                                    TouchPoint points[kMaxPointsPerReport]) {
    const bool parallel = report[0] == kParallelReportId;
    const FramePacket role = BeginMultiContactPacket(counters, report[1], contactLimit);
    // A first packet that arrives while a frame is still open sets cutsOpenFrame, which makes
    // ParsePointPacket send the held contacts before the new ones enter the slots.
    ReportContacts parsed{0, true, false, role == FramePacket::FirstCutting};
    if (role == FramePacket::Lone)
        return parsed;
    const int slots = parallel ? kParallelSlots : kWideSlots;
    for (int k = 0; k < slots; ++k) {
        const TouchPoint point =
            parallel ? ParseParallelSlot(report, k, shiftCount) : ParseWideSlot(report, k);
        // IDs index the contact tables, so one at or above the limit must not get through. With a
        // limit of 10 and ID 10 in the third slot, the first two contacts are returned and the
        // later slots stay unread.
        if (point.ID >= contactLimit) {
            counters.TotalPtsCnt = 0;
            counters.RecvPtsCnt = 0;
            DLOG(DBG_DATA, "Get error ContactID.\n");
            // The frame ends here; what it brought so far is sent.
            parsed.endsFrame = true;
            return parsed;
        }
        LogContact("0x06: ID=%d, X=%d, Y=%d, State=%d", point);
        points[parsed.count++] = point;
        // Counting follows the store, so the contact that completes the frame is part of the
        // result.
        if (CountMultiContactSlot(counters)) {
            parsed.endsFrame = true;
            return parsed;  // the remaining slots of the last packet are empty
        }
    }
    // The frame is still incomplete here: endsFrame stays false and the contacts wait in their
    // slots for a later packet.
    return parsed;
}

// series and devInterface are references so that they are read only once a report turns out not to
// be multi-contact. Only the multi-contact forms touch counters.
[[gnu::hot]] ReportContacts ParsePointReport(const uint8_t* report, const int32_t& series,
                                             const uint8_t& devInterface, const ResolutionShifts& shifts,
                                             int contactLimit, FrameCounters& counters,
                                             TouchPoint points[kMaxPointsPerReport]) {
    // The multi-contact forms, which most controllers send, are what
    // ClassifyReport makes of their report IDs whatever the series: they are
    // told first, so that their reports do not wait for the series.
    if (report[0] == kParallelReportId)
        return ParseMultiContactPacket(report, ShiftValue(shifts, kParallelShift) - 1, contactLimit, counters,
                                       points);
    // The wide form has no resolution shift; the 0 is a filler that ParseWideSlot never receives.
    if (report[0] == kWideReportId)
        return ParseMultiContactPacket(report, 0, contactLimit, counters, points);
    const ReportForm form = ClassifyReport(report[0], series);
    if (form == ReportForm::Ignored)
        return ReportContacts{0, false, false, false};
    return ParseOtherReport(form, report, series, devInterface, shifts, points);
}
