// The parameter defaults a device object starts with, and the block text the
// writer makes for them, for the device-block tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/DeviceBlocks.h"

inline DevParam DefaultDevParam() {
    DevParam p{};
    p.SupportPoints = 10;
    p.ReportMode = 1;
    p.ResolX = -1;
    p.ResolY = -1;
    p.BeepFreq = 1000;
    p.BeepLen = 200;
    p.RightClickEnable = 1;
    p.RightClickRange = 20;
    p.RightClickDuration = 1500;
    p.EdgeLeft = p.EdgeRight = p.EdgeTop = p.EdgeBottom = 100;
    p.HoldRange = 20;
    p.CustomRectRight = 4095;
    p.CustomRectBottom = 4095;
    p.VKEYReportMod = 1;
    for (int32_t& code : p.VKeyTable)
        code = -1;
    SetCalibrationIdentity(p.CalibrationMatrix);
    return p;
}

inline std::string BlockText(const DevParam& param, int figure, const char* address, int maxDeviceNums) {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    WriteDeviceBlock(stream, param, figure, address, maxDeviceNums);
    fclose(stream);
    std::string text(data, size);
    free(data);
    return text;
}
