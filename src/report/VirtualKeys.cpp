// Virtual keys: key reports of the command protocol to key events.
#include "report/VirtualKeys.h"

#include <unistd.h>

#include <cstdio>

#include "base/DebugLog.h"
#include "protocol/Series.h"
#include "report/ReportDevice.h"

VKeyReport DecodeVKeyReport(const uint8_t* packet, int32_t series) {
    const int offset = series == SERIES_PCAP_6000 ? 3 : 4;
    return VKeyReport{packet[offset] & 0x01, packet[offset + 1]};
}

VKeyAction VKeyStep(uint16_t counters[kVKeyCount], int keyIndex, int pressed, int32_t reportMod) {
    // Fewer than one press report per key press means nothing: count as 1.
    const int32_t mod = reportMod < 1 ? 1 : reportMod;
    uint16_t& counter = counters[keyIndex];
    if (pressed) {
        counter = uint16_t(counter + 1);
        return counter % mod == 0 ? VKeyAction::Down : VKeyAction::None;
    }
    if (counter < mod)
        return VKeyAction::None;  // a short touch counts toward the next press
    // Only this key is lifted: another key held meanwhile keeps its count,
    // and with it its key-up.
    counter = 0;
    return VKeyAction::Up;
}

void ReportParseVKEYData(ReportDevice& device, int32_t series, const uint8_t* packet) {
    const VKeyReport report = DecodeVKeyReport(packet, series);
    DLOG(DBG_VKEY, "Get raw VKEY data : ID=%d, State=%d", report.keyIndex, report.pressed);
    if (report.keyIndex > kVKeyCount - 1)
        return;
    if (device.Param.VKeyTable[report.keyIndex] == -1) {
        DLOG(DBG_VKEY, "No corresponding system KEYCode to Controller KEYCode [%d]", report.keyIndex);
        return;
    }
    // The key events share the touch device and its event record with the
    // lifts that ReleaseAllContacts sends from the main thread.
    device.PointMutex.lock();
    switch (
        VKeyStep(device.Uinput.VKeyPressCount, report.keyIndex, report.pressed, device.Param.VKEYReportMod)) {
        case VKeyAction::Down:
            ReportSendVKEY(device, 1, report.keyIndex);
            break;
        case VKeyAction::Up:
            ReportSendVKEY(device, 0, report.keyIndex);
            break;
        case VKeyAction::None:
            break;
    }
    device.PointMutex.unlock();
}

void ReportSendVKEY(ReportDevice& device, int value, int keyIndex) {
    const int32_t code = device.Param.VKeyTable[keyIndex];
    // The key event and its report in one write, with the zero time the
    // emitters leave in InputEvent: uinput stamps them.
    struct input_event events[2] = {device.Uinput.InputEvent, device.Uinput.InputEvent};
    events[0].type = EV_KEY;
    events[0].code = uint16_t(code);
    events[0].value = value;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    events[1].value = 0;
    device.Uinput.InputEvent = events[1];
    if (write(device.Uinput.fdUinput, events, sizeof(events)) < 0) {
        // Failed event writes are ignored, like those of the emitters.
    }
    DLOG(DBG_VKEY, "Send VKEY. Controller KEYCode[%d], System KEYCode [%d]", keyIndex, code);
}
