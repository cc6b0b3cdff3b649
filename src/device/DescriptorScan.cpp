// The descriptor is walked as the controllers' firmware writes it, not as a
// general HID parser would: any 0x85 byte names a report, and the logical
// maximum of a report is the next 0x26 item after a Generic Desktop page.
// Every read stays below the descriptor's size.
#include "device/DescriptorScan.h"

#include <cmath>

#include "base/DebugLog.h"
#include "report/ReportForms.h"

namespace {

constexpr uint8_t kItemUsagePage = 0x05;
constexpr uint8_t kPageGenericDesktop = 0x01;
constexpr uint8_t kItemLogicalMaximum16 = 0x26;
constexpr uint8_t kItemReportId = 0x85;

}  // namespace

uint32_t DescriptorLength(const struct hidraw_report_descriptor& descriptor) {
    const uint32_t room = sizeof(descriptor.value);
    return descriptor.size < room ? descriptor.size : room;
}

int8_t ResolutionShiftForMaximum(uint32_t logicalMaximum) {
    // Controllers report in steps of 4096; the shift brings a finer range
    // back to that scale.
    long ratio = lroundf((float)(logicalMaximum + 1) * (1.0f / 4096.0f));
    int shift = 0;
    while (ratio > 1) {
        ratio >>= 1;
        ++shift;
    }
    DLOG(DBG_HOOK, "Calculated Resolution shift=%d", shift);
    if (shift == 0 && (logicalMaximum == 4040 || logicalMaximum == 4095)) {
        // Firmware that declares these maxima still sends coordinates that
        // need one shift.
        DLOG(DBG_HOOK, "shift = 0, Not normal.Force to return shift 1");
        return 1;
    }
    DLOG(DBG_HOOK, "Normal output from fw_resol = %d, return shift = %d ", (int)logicalMaximum, shift);
    return (int8_t)shift;
}

int8_t GetResolutionShift(int start, const struct hidraw_report_descriptor& descriptor) {
    const uint32_t size = DescriptorLength(descriptor);
    const uint8_t* bytes = descriptor.value;
    bool genericDesktop = false;
    uint32_t p = start < 0 ? 0 : (uint32_t)start;
    while (p < size) {
        const uint8_t b = bytes[p];
        if (b == kItemUsagePage) {
            if (p + 1 < size && bytes[p + 1] == kPageGenericDesktop)
                genericDesktop = true;
            p += 2;
        } else if ((b & 0x0F) == 0x06) {
            if (genericDesktop && b == kItemLogicalMaximum16) {
                if (p + 2 >= size)
                    return -1;  // the item is cut off by the end
                const uint32_t maximum = (uint32_t)bytes[p + 1] | ((uint32_t)bytes[p + 2] << 8);
                DLOG(DBG_HOOK, "FW resolution = %d", (int)maximum);
                return ResolutionShiftForMaximum(maximum);
            }
            p += 3;
        } else {
            p += 2;
        }
    }
    return -1;
}

void ScanReportDescriptor(const struct hidraw_report_descriptor& descriptor, DescriptorInfo& info) {
    const uint32_t size = DescriptorLength(descriptor);
    for (uint32_t i = 0; i + 1 < size; ++i) {
        if (descriptor.value[i] != kItemReportId)
            continue;
        const uint8_t id = descriptor.value[i + 1];
        if (id == kVendorReportId) {
            info.bVendorReport = 1;
            DLOG(DBG_INIT, "Support Vendor Report");
            continue;
        }
        if (id == kSetFeatureReportId) {
            info.bSetFeature = 1;
            DLOG(DBG_INIT, "Support Set Feature");
            continue;
        }
        const ReportFormRow* form = FindReportForm(id);
        if (form == nullptr || form->declared == ShiftOf::None)
            continue;
        int8_t* shift = ShiftField(info.ResolShifts, form->declared);
        *shift = GetResolutionShift((int)i, descriptor);
        DLOG(DBG_INIT, "Support %s Report. Resolution shift = %d", form->name, *shift);
    }
}
