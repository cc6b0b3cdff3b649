// The decisions the relay takes on a tool packet: the two side effects and
// the zero bytes a USB controller may want around it.
#include "protocol/CommandFraming.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"
#include "tool/ToolPipes.h"

ToolReportRequest ToolReportRequestOf(const uint8_t* bytes, int count, int32_t series) {
    if (count < 4 || bytes[0] != kSerialCmdHeader || bytes[1] != 0x02 || bytes[2] != kCmdSetFormat ||
        series > 8)
        return kToolReportKeep;
    if (bytes[3] == kToolReportOn)
        return kToolReportStart;
    if (bytes[3] == kToolReportOff)
        return kToolReportStop;
    return kToolReportKeep;
}

bool IsToolResetCommand(const uint8_t* bytes, int count) {
    return count >= 5 && bytes[3] == kToolResetBytes[0] && bytes[4] == kToolResetBytes[1];
}

ToolRelayPlan PlanToolRelay(uint8_t* packet, int count, uint8_t devInterface, int32_t series,
                            bool shiftBothEnds) {
    ToolRelayPlan plan{count, ToolReportRequestOf(packet, count, series), false};
    if (devInterface == DEV_USB && shiftBothEnds)
        ShiftCmdBothEnds(packet, &plan.length, 1, 1);
    plan.recheckBaudRate = devInterface == DEV_RS232 && IsToolResetCommand(packet, plan.length);
    return plan;
}
