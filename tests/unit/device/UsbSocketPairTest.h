// A USB device object whose port and touch node are socket pairs: the test
// writes the controller's reports into m_Port[1] and reads the frames from
// m_Touch[1]. The receive loop is the test's to start.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "DeviceRecord.h"
#include "base/EnvironmentValues.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Signals.h"
#include "protocol/Series.h"

class UsbSocketPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        ASSERT_EQ(0, InstallStopHandler());
        m_SavedAndroid = AndroidVersionMajor;
        AndroidVersionMajor = 9;
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, m_Port));
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, m_Touch));
        m_Record.reset(new DeviceRecord(DEV_USB, "/dev/hidraw6"));
        CDeviceObject& d = m_Record->device();
        d.m_Series = SERIES_PCAP_4610;
        d.DevParam.EventType = 2;
        d.m_Port.Port_fd = m_Port[0];
        d.m_Report.Uinput.fdUinput = m_Touch[0];
    }
    void TearDown() override {
        m_Record.reset();
        for (int fd : {m_Port[0], m_Port[1], m_Touch[0], m_Touch[1]})
            if (fd >= 0)
                close(fd);
        AndroidVersionMajor = m_SavedAndroid;
    }

    LogCapture m_Log;
    std::unique_ptr<DeviceRecord> m_Record;
    int m_Port[2] = {-1, -1};
    int m_Touch[2] = {-1, -1};
    int m_SavedAndroid = 0;
};
