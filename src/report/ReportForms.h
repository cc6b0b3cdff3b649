// The report forms of the controllers as one table: each report ID, how many
// contacts a packet of it carries in slots of what size, whether it carries
// the number of contacts of its frame, which resolution shift the report
// descriptor declares for it and which one its coordinates take. The
// descriptor scan (device/) and the report parser (report/) both read it;
// a new form is a new row here, its ID named nowhere else.
#pragma once

#include <cstdint>

#include "protocol/ProtocolBytes.h"
#include "report/ReportState.h"

constexpr uint8_t kMouseReportId = 0x01;
constexpr uint8_t kDigitizerReportId = 0x02;
constexpr uint8_t kVendorReportId = kUsbCmdHeader;  // raw points come in the vendor report
constexpr uint8_t kMTouchReportId = 0x04;
constexpr uint8_t kParallelReportId = 0x06;
constexpr uint8_t kWideReportId = 0x17;

// One of the resolution shifts of ResolutionShifts, or none.
enum class ShiftOf : uint8_t { None, Mouse, Digitizer, MTouch, Parallel };

struct ReportFormRow {
    uint8_t reportId;
    const char* name;           // as the descriptor scan logs it
    uint8_t contactsPerPacket;  // contact slots of one packet
    uint8_t slotSize;           // bytes per slot; 0: the form's own fixed layout
    bool counted;               // the packet carries the number of contacts of its frame
    ShiftOf declared;           // the shift the descriptor's entry of this ID gives
    ShiftOf applied;            // the shift its coordinates take
};

// 0x04 is the two-contact form (two slots, counted) on series 11 and a
// one-contact form elsewhere; 0x02 is the pen form from series 22 on; the
// shift a form applies may be adjusted by the form (see report/PointForms.h).
constexpr ReportFormRow kReportForms[] = {
    {kMouseReportId, "Mouse", 1, 0, false, ShiftOf::Mouse, ShiftOf::Mouse},
    {kDigitizerReportId, "Digitizer", 1, 0, false, ShiftOf::Digitizer, ShiftOf::Digitizer},
    {kVendorReportId, "Vendor", 1, 0, false, ShiftOf::None, ShiftOf::Mouse},
    {kMTouchReportId, "MTouch", 1, 0, false, ShiftOf::MTouch, ShiftOf::MTouch},
    {kParallelReportId, "Parallel", 5, 10, true, ShiftOf::Parallel, ShiftOf::Parallel},
    {kWideReportId, "Wide", 4, 14, true, ShiftOf::None, ShiftOf::None},
};

// The row of reportId, or nullptr for an ID that is no point report.
constexpr const ReportFormRow* FindReportForm(uint8_t reportId) {
    for (const ReportFormRow& row : kReportForms)
        if (row.reportId == reportId)
            return &row;
    return nullptr;
}

// The row of a report ID known to be in the table (compile-time use).
constexpr const ReportFormRow& ReportFormOf(uint8_t reportId) {
    return *FindReportForm(reportId);
}

// The shift field which names, or nullptr for none.
inline int8_t* ShiftField(ResolutionShifts& shifts, ShiftOf which) {
    switch (which) {
        case ShiftOf::Mouse:
            return &shifts.MouseResolShift;
        case ShiftOf::Digitizer:
            return &shifts.DigitizerResolShift;
        case ShiftOf::MTouch:
            return &shifts.MTouchResolShift;
        case ShiftOf::Parallel:
            return &shifts.ParallelResolShift;
        default:
            return nullptr;
    }
}

// The shift which names; 0 for none.
inline int8_t ShiftValue(const ResolutionShifts& shifts, ShiftOf which) {
    switch (which) {
        case ShiftOf::Mouse:
            return shifts.MouseResolShift;
        case ShiftOf::Digitizer:
            return shifts.DigitizerResolShift;
        case ShiftOf::MTouch:
            return shifts.MTouchResolShift;
        case ShiftOf::Parallel:
            return shifts.ParallelResolShift;
        default:
            return 0;
    }
}
