// A device record for driving the report path (parser, pipeline, emitters,
// virtual keys) in process. The real constructor opens a port, reads the
// settings file and starts the device thread; none of that is wanted here,
// so the record is laid out in zeroed storage and given the start values
// and parameter defaults that construction would give it. The class has no
// virtual operations and only plain fields, so the zeroed layout is what
// the members see.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "config/GlobalSettings.h"
#include "device/DeviceObject.h"

class ReportRecord {
public:
    ReportRecord() {
        std::memset(m_Storage, 0, sizeof(m_Storage));
        std::memset(&m_Settings, 0, sizeof(m_Settings));
        std::snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "/dev/input/uinput");
        CDeviceObject& dev = device();
        dev.m_pSettings = &m_Settings;
        pthread_mutex_init(&dev.m_PointMutex, nullptr);
        dev.m_fdUinput = -1;
        dev.m_fdUinputPen = -1;
        dev.m_fdPipeIn = -1;
        dev.m_fdPipeOut = -1;
        dev.m_Port_fd = -1;
        for (int i = 0; i < kMaxContacts; ++i)
            dev.m_SlotPoint[i].State = 0xFFFFFFFFu;
        SetDefaultParams(dev.DevParam);
        dev.DevParam.EventType = 2;  // what setup chooses for a multi-touch controller
    }
    ~ReportRecord() { pthread_mutex_destroy(&device().m_PointMutex); }
    ReportRecord(const ReportRecord&) = delete;
    ReportRecord& operator=(const ReportRecord&) = delete;

    CDeviceObject& device() { return *std::launder(reinterpret_cast<CDeviceObject*>(m_Storage)); }
    GlobalSettings& settings() { return m_Settings; }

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
    alignas(CDeviceObject) unsigned char m_Storage[sizeof(CDeviceObject)];
    GlobalSettings m_Settings;
};
