// What a controller's HID report descriptor tells the daemon: which of its
// report IDs exist (vendor command report, set-feature report) and how far
// the coordinates of each coordinate report must be shifted right.
#pragma once

#include <linux/hidraw.h>

#include <cstdint>

#include "report/ReportState.h"

struct DescriptorInfo {
    uint8_t bVendorReport;
    uint8_t bSetFeature;
    ResolutionShifts ResolShifts;
};

// The number of valid bytes of a descriptor record: its size, but never more
// than the record's array holds.
uint32_t DescriptorLength(const struct hidraw_report_descriptor& descriptor);

// Resolution shift for the Report ID item at start: walks on to the first
// two-byte Logical Maximum (0x26) met after a Generic Desktop usage page and
// derives the shift from it. -1 when none follows before the end.
int8_t GetResolutionShift(int start, const struct hidraw_report_descriptor& descriptor);

// The shift for a logical maximum (without its log lines' context).
int8_t ResolutionShiftForMaximum(uint32_t logicalMaximum);

// Scans every 0x85 byte of the descriptor and records the vendor and
// set-feature reports and the shifts the report forms table (report/ReportForms.h)
// takes from the descriptor in info, which keeps its values for IDs that do not occur.
void ScanReportDescriptor(const struct hidraw_report_descriptor& descriptor, DescriptorInfo& info);
