// A device object for driving the report path (parser, pipeline, emitters,
// virtual keys) in process: constructed as the manager constructs it, with
// its start values and parameter defaults, and never opened or started, so
// that no port, settings file or thread is involved. The event protocol is
// the one setup chooses for a multi-touch controller.
#pragma once

#include <cstdio>
#include <cstring>

#include "config/GlobalSettings.h"
#include "device/DeviceObject.h"

class ReportRecord {
public:
    ReportRecord() : m_Settings(ReportSettings()), m_Device("/dev/hidraw0", m_Settings, 0) {
        m_Device.DevParam.EventType = 2;
    }
    // The descriptors a test gave the object are the test's to close.
    ~ReportRecord() {
        m_Device.m_Report.Uinput.fdUinput = m_Device.m_Report.Uinput.fdUinputPen = -1;
        m_Device.m_Tool.fdPipeIn = m_Device.m_Tool.fdPipeOut = -1;
        m_Device.m_Port.Port_fd = -1;
    }
    ReportRecord(const ReportRecord&) = delete;
    ReportRecord& operator=(const ReportRecord&) = delete;

    CDeviceObject& device() { return m_Device; }
    GlobalSettings& settings() { return m_Settings; }

    // A parameter block for the pure stage and layout functions.
    static void SetDefaultParams(DevParam& param) {
        std::memset(&param, 0, sizeof(param));
        param.SupportPoints = 10;
        param.ReportMode = 1;
        param.ResolX = -1;
        param.ResolY = -1;
        param.EdgeLeft = param.EdgeRight = param.EdgeTop = param.EdgeBottom = 100;
        param.HoldRange = 20;
        param.CustomRectRight = 4095;
        param.CustomRectBottom = 4095;
        param.VKEYReportMod = 1;
        for (int i = 0; i < kVKeyCount; ++i)
            param.VKeyTable[i] = -1;
    }

private:
    static GlobalSettings ReportSettings() {
        GlobalSettings settings;
        std::memset(&settings, 0, sizeof(settings));
        std::snprintf(settings.UinputPath, sizeof(settings.UinputPath), "/dev/input/uinput");
        return settings;
    }

    GlobalSettings m_Settings;
    CDeviceObject m_Device;
};
