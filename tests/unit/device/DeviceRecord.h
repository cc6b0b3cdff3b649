// A device record for driving the device thread's members (receive loop,
// port reads, descriptor analysis) in process, without the constructor's
// port opening, settings file and setup thread. The class has no virtual
// operations, so a zeroed layout with the start values set is what the
// members see. The record's thread runs one member with SIGUSR1 blocked, as
// a device thread does.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "config/GlobalSettings.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "device/DeviceRules.h"
#include "device/ThreadStop.h"
#include "protocol/Handshake.h"

class DeviceRecord {
public:
    explicit DeviceRecord(uint8_t devInterface, const char* path) {
        memset(m_Storage, 0, sizeof(m_Storage));
        memset(&m_Settings, 0, sizeof(m_Settings));
        m_Settings.DeviceBaudRate = 19200;
        CDeviceObject& d = device();
        d.m_pSettings = &m_Settings;
        snprintf(d.m_DevicePath, sizeof(d.m_DevicePath), "%s", path);
        d.m_DevInterface = devInterface;
        d.m_BaudRate = 19200;
        d.m_Port_fd = d.m_fdPipeIn = d.m_fdPipeOut = d.m_fdUinput = d.m_fdUinputPen = -1;
        pthread_mutex_init(&d.m_Mutex, nullptr);
        InitHandshakeCond(&d.m_Cond);
        pthread_mutex_init(&d.m_PointMutex, nullptr);
        SetDevParamDefaults(d.DevParam, 0);
        for (int i = 0; i < kMaxContacts; ++i)
            d.m_SlotPoint[i].State = 0xFFFFFFFFu;
        d.m_OpenResult = 0;
    }
    ~DeviceRecord() {
        CDeviceObject& d = device();
        if (d.m_bThreadCreated)
            StopReadThread(d);
        pthread_mutex_destroy(&d.m_PointMutex);
        pthread_cond_destroy(&d.m_Cond);
        pthread_mutex_destroy(&d.m_Mutex);
    }
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    CDeviceObject& device() { return *std::launder(reinterpret_cast<CDeviceObject*>(m_Storage)); }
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
    static void* Entry(void* self) {
        auto* record = static_cast<DeviceRecord*>(self);
        record->m_Body(record->device());
        return reinterpret_cast<void*>(1);  // a member returned instead of ending the thread
    }

    alignas(CDeviceObject) unsigned char m_Storage[sizeof(CDeviceObject)];
    GlobalSettings m_Settings;
    std::function<void(CDeviceObject&)> m_Body;
};
