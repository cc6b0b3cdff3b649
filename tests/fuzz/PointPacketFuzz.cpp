// Random report bytes and random device parameters through the point
// parser, the pipeline and the emitters (and the virtual-key parser).
//
// Input: a 20-byte header of device state and parameters, then reports of
// up to 65 bytes each. The parser reads fixed offsets up to byte 51 whatever
// arrived, as the receive loop's 65-byte buffer allows, so every report is
// copied into a zero-filled buffer of that size first.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../unit/common/ReportRecord.h"
#include "base/EnvironmentValues.h"

namespace {

constexpr size_t kHeader = 20;
constexpr size_t kReportBuffer = 65;

int16_t Le16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

void Configure(CDeviceObject& dev, const uint8_t* h) {
    dev.m_Series = h[0] % 32;
    dev.m_Port.DevInterface = h[1] % 3;
    dev.m_Report.ResolShifts.MouseResolShift = int8_t(h[2]);
    dev.m_Report.ResolShifts.DigitizerResolShift = int8_t(h[3]);
    dev.m_Report.ResolShifts.MTouchResolShift = int8_t(h[4]);
    dev.m_Report.ResolShifts.ParallelResolShift = int8_t(h[5]);
    DevParam& p = dev.DevParam;
    p.SupportPoints = h[6];
    p.EventType = int8_t(h[7] % 6);
    AndroidVersionMajor = h[8] % 12;
    dev.DecideEventProtocol();
    p.Direction = int8_t(h[9]);
    p.Orientation = h[10] % 5;
    p.SplitRectMode = h[11] % 11;
    p.EdgeCompensate = h[12] & 1;
    p.HoldFilterEnable = (h[12] >> 1) & 1;
    p.VKEYReportMod = int8_t(h[12]) >> 2;
    p.ResolX = Le16(h + 13);
    p.ResolY = Le16(h + 15);
    p.EdgeLeft = p.EdgeTop = h[17] * 4;
    p.EdgeRight = p.EdgeBottom = int8_t(h[17]) * 1000000;
    p.HoldRange = h[18];
    p.CustomRectLeft = int8_t(h[19]) * 100;
    p.CustomRectRight = 4095 - h[19];
    for (int i = 0; i < kVKeyCount; ++i)
        p.VKeyTable[i] = (h[19] >> (i % 8)) & 1 ? 158 + i : -1;
}

int NullDevice() {
    static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader)
        return 0;
    ReportRecord record;
    CDeviceObject& dev = record.device();
    Configure(dev, data);
    dev.m_Report.Uinput.fdUinput = NullDevice();
    dev.m_Report.Uinput.fdUinputPen = NullDevice();

    for (size_t at = kHeader; at < size; at += kReportBuffer) {
        uint8_t report[kReportBuffer] = {};
        const size_t n = size - at < kReportBuffer ? size - at : kReportBuffer;
        std::memcpy(report, data + at, n);
        dev.ParsePointPacket(report);
        dev.ParseVKEYData(report);
    }
    dev.ReleaseAllContacts();
    return 0;
}
