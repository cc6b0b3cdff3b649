// The axes of the status file's blocks, printed.
#include "ctl/AxisStatus.h"

namespace {

void PrintTableText(const char* label, const VirtualAxisTable& axes, FILE* out) {
    // A table without axes leaves out the whole line, label included, while the JSON below keeps
    // its key.
    if (axes.count <= 0)
        return;
    fprintf(out, "    %s axes:", label);
    for (int i = 0; i < axes.count && i < kMaxVirtualAxes; ++i) {
        const VirtualAxis& a = axes.axes[i];
        // A code that AbsAxisName has no name for is printed as "?", with its range and resolution
        // still shown.
        const char* name = AbsAxisName(a.code);
        fprintf(out, "%s %s %d..%d res %d", i ? "," : "", name ? name : "?", (int)a.minimum, (int)a.maximum,
                (int)a.resolution);
    }
    fprintf(out, "\n");
}

void PrintTableJson(const char* key, const VirtualAxisTable& axes, FILE* out) {
    // The leading comma needs a member of the same object already written before this call. An
    // empty table gives the key with [], so both arrays are present for each controller printed.
    fprintf(out, ",\"%s\":[", key);
    for (int i = 0; i < axes.count && i < kMaxVirtualAxes; ++i) {
        const VirtualAxis& a = axes.axes[i];
        const char* name = AbsAxisName(a.code);
        fprintf(out, "%s{\"axis\":\"%s\",\"minimum\":%d,\"maximum\":%d,\"resolution\":%d}", i ? "," : "",
                name ? name : "?", (int)a.minimum, (int)a.maximum, (int)a.resolution);
    }
    fputc(']', out);
}

}  // namespace

void PrintAxesText(const ControllerStatus& c, FILE* out) {
    PrintTableText("touch", c.touchAxes, out);
    PrintTableText("pen", c.penAxes, out);
}

void PrintAxesJson(const ControllerStatus& c, FILE* out) {
    PrintTableJson("touch_axes", c.touchAxes, out);
    PrintTableJson("pen_axes", c.penAxes, out);
}
