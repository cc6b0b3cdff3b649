// Resolutions of the virtual devices: into the layout, through uinput at
// creation, or onto the event node for kernels that take only the legacy
// record.
#include "report/UinputAxes.h"

#include <errno.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "report/ReportDevice.h"

namespace {

bool DeclaresAxis(const UinputSpec& layout, int code) {
    for (int i = 0; i < layout.requestCount; ++i)
        if (layout.requests[i].request == UI_SET_ABSBIT && layout.requests[i].value == code)
            return true;
    return false;
}

// The UI_DEV_SETUP / UI_ABS_SETUP requests; 0 on success, -1 when the
// kernel does not know them or refused an axis.
int SetUpThroughRequests(int fd, const UinputSpec& layout) {
#if defined(UI_DEV_SETUP) && defined(UI_ABS_SETUP)
    struct uinput_setup setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.id = layout.record.id;
    std::memcpy(setup.name, layout.record.name, sizeof(setup.name));
    setup.ff_effects_max = layout.record.ff_effects_max;
    if (plat::Ioctl(fd, UI_DEV_SETUP, &setup) < 0)
        return -1;
    for (int i = 0; i < layout.requestCount; ++i) {
        if (layout.requests[i].request != UI_SET_ABSBIT)
            continue;
        const int code = layout.requests[i].value;
        if (code < 0 || code >= ABS_CNT)
            continue;
        struct uinput_abs_setup abs;
        std::memset(&abs, 0, sizeof(abs));
        abs.code = (uint16_t)code;
        abs.absinfo.minimum = layout.record.absmin[code];
        abs.absinfo.maximum = layout.record.absmax[code];
        abs.absinfo.fuzz = layout.record.absfuzz[code];
        abs.absinfo.flat = layout.record.absflat[code];
        abs.absinfo.resolution = layout.resolution[code];
        if (plat::Ioctl(fd, UI_ABS_SETUP, &abs) < 0)
            return -1;
    }
    return 0;
#else
    (void)fd;
    (void)layout;
    return -1;
#endif
}

}  // namespace

AxisResolutions PanelResolutions(const ReportDevice& report, const UinputSpec& layout, int xCode, int yCode) {
    const PanelArea area = ChoosePanelArea(report.Param.PanelWidthMM, report.Param.PanelHeightMM,
                                           report.PanelExtentX, report.PanelExtentY);
    return OutputResolutions(area, report.Param, layout.record.absmax[xCode], layout.record.absmax[yCode]);
}

void SetSpecResolutions(UinputSpec& layout, const AxisResolutions& res) {
    for (int code : {ABS_X, ABS_MT_POSITION_X})
        if (DeclaresAxis(layout, code))
            layout.resolution[code] = res.x;
    for (int code : {ABS_Y, ABS_MT_POSITION_Y})
        if (DeclaresAxis(layout, code))
            layout.resolution[code] = res.y;
    for (int code : {ABS_TILT_X, ABS_TILT_Y})
        if (DeclaresAxis(layout, code))
            layout.resolution[code] = kTiltUnitsPerRadian;
}

void ListSpecAxes(const UinputSpec& layout, AxisSetupPath path, VirtualAxisTable& table) {
    table = VirtualAxisTable{};
    table.path = path;
    table.resolutionsSet = path == AxisSetupPath::Setup;
    for (int i = 0; i < layout.requestCount && table.count < kMaxVirtualAxes; ++i) {
        if (layout.requests[i].request != UI_SET_ABSBIT)
            continue;
        const int code = layout.requests[i].value;
        if (code < 0 || code >= ABS_CNT)
            continue;
        table.axes[table.count++] = VirtualAxis{uint16_t(code), layout.record.absmin[code],
                                                layout.record.absmax[code], layout.resolution[code]};
    }
}

bool LegacyUinputSetupForced() {
    const char* value = std::getenv("MIRVAK_UINPUT_SETUP");
    return value != nullptr && std::strcmp(value, "legacy") == 0;
}

AxisSetupPath SetUpUinputAxes(int fd, const UinputSpec& layout) {
    // The record first: every kernel takes it, and a kernel that knows the
    // newer requests lets them replace its identity and axes before the
    // device is created, resolutions included.
    const ssize_t written = write(fd, &layout.record, sizeof(layout.record));
    if (written != ssize_t(sizeof(layout.record)))
        return AxisSetupPath::None;
    if (LegacyUinputSetupForced() || SetUpThroughRequests(fd, layout) != 0)
        return AxisSetupPath::Legacy;
    return AxisSetupPath::Setup;
}

int SetNodeResolutions(int nodeFd, const VirtualAxisTable& table) {
    int result = 0;
    for (int i = 0; i < table.count && i < kMaxVirtualAxes; ++i) {
        const VirtualAxis& axis = table.axes[i];
        // Nothing to set on an axis without a resolution: the slot axis is
        // one, which the kernel would refuse to change.
        if (axis.resolution == 0)
            continue;
        struct input_absinfo info;
        std::memset(&info, 0, sizeof(info));
        if (plat::Ioctl(nodeFd, EVIOCGABS(axis.code), &info) < 0) {
            result = -1;
            continue;
        }
        info.resolution = axis.resolution;
        if (plat::Ioctl(nodeFd, EVIOCSABS(axis.code), &info) < 0)
            result = -1;
    }
    return result;
}
