// A device object for driving the device thread's members (receive loop,
// port reads, descriptor analysis) in process: constructed as the manager
// constructs it and never opened, so that no port, settings file or setup
// thread is involved; the test gives it the port. The record's thread runs
// one member with SIGUSR1 blocked, as a device thread does.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstring>
#include <functional>

#include "config/GlobalSettings.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "device/ThreadStop.h"

class DeviceRecord {
public:
    // devInterface: the kind the test means; the object takes it from path.
    DeviceRecord(uint8_t devInterface, const char* path)
        : m_Settings(RecordSettings()), m_Device(path, m_Settings, 0) {
        EXPECT_EQ(devInterface, m_Device.m_Port.DevInterface) << "path " << path;
    }
    // The thread goes before the descriptors it reads; those the test gave
    // the object are the test's to close.
    ~DeviceRecord() {
        StopReadThread(m_Device);
        m_Device.m_Port.Port_fd = -1;
        m_Device.m_Report.Uinput.fdUinput = m_Device.m_Report.Uinput.fdUinputPen = -1;
        m_Device.m_Tool.fdPipeIn = m_Device.m_Tool.fdPipeOut = -1;
    }
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    CDeviceObject& device() { return m_Device; }
    GlobalSettings& settings() { return m_Settings; }

    // Runs body on the record's thread, as the device thread would.
    bool Start(std::function<void(CDeviceObject&)> body) {
        m_Body = std::move(body);
        CDeviceObject& d = device();
        StoreThreadRunning(&d.m_bThreadRunning, 1);
        sigset_t previous;
        BlockDeviceThreadSignals(&previous);
        const int created = pthread_create(&d.m_Thread, nullptr, &DeviceRecord::Entry, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        d.m_bThreadCreated = created == 0;
        return created == 0;
    }

    // Joins a thread that ends on its own; false when it did not end within
    // the bound. result receives the thread's result.
    bool JoinWithin(int seconds, void** result) {
        CDeviceObject& d = device();
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += seconds;
        if (pthread_timedjoin_np(d.m_Thread, result, &until) != 0)
            return false;
        d.m_bThreadCreated = false;
        return true;
    }

private:
    static GlobalSettings RecordSettings() {
        GlobalSettings settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.DeviceBaudRate = 19200;
        return settings;
    }
    static void* Entry(void* self) {
        auto* record = static_cast<DeviceRecord*>(self);
        record->m_Body(record->device());
        return reinterpret_cast<void*>(1);  // a member returned instead of ending the thread
    }

    GlobalSettings m_Settings;
    std::function<void(CDeviceObject&)> m_Body;
    CDeviceObject m_Device;
};
