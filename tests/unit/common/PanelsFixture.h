// Several USB controllers served at once, each on its own simulated port of
// the multi-port seam, with real device objects brought up as the manager
// does: the fixture of the tests about more than one panel.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/MachineSettings.h"
#include "common/MultiPortSeam.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"

namespace multiport {

class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        PrepareMachine(m_Settings, 2);
        Install();
    }
    void TearDown() override {
        for (int fd : m_Held)
            close(fd);
        {
            Watchdog guard(20, "~CDeviceObject");
            for (CDeviceObject* device : m_Devices)
                delete device;
        }
        m_Devices.clear();
        m_Serving = false;
        for (std::thread& server : m_Servers)
            server.join();
        m_Carriers.clear();
        Uninstall();
        for (int fd : m_Far)
            close(fd);
        fakeroot::Remove("/data");
    }

    // Plugs a controller at path and waits until its setup is done.
    CDeviceObject* Plug(const std::string& path, const sim::ControllerSpec& profile) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv) != 0)
            return nullptr;
        AddPort(path, sv[0], profile);
        m_Far.push_back(sv[1]);
        m_Carriers.emplace_back(new sim::PacketCarrier(profile, sv[1]));
        sim::Carrier* carrier = m_Carriers.back().get();
        m_Serving = true;
        m_Servers.emplace_back([this, carrier] {
            while (m_Serving.load())
                if (carrier->Pump(20) < 0)
                    break;
        });
        CDeviceObject* device = new CDeviceObject(path.c_str(), m_Settings, 0);
        m_Devices.push_back(device);
        const std::string done = "Device[" + path + "] Setup Done";
        if (BringUp(*device) != 0 || !WaitFor([&] { return LogCapture::Has(done); }, 20000))
            return nullptr;
        return device;
    }

    LogCapture m_Log;
    GlobalSettings m_Settings;
    std::vector<CDeviceObject*> m_Devices;
    std::vector<std::unique_ptr<sim::Carrier>> m_Carriers;
    std::vector<std::thread> m_Servers;
    std::vector<int> m_Far;
    std::vector<int> m_Held;  // descriptors the test opened, closed at its end
    std::atomic<bool> m_Serving{false};
};

}  // namespace multiport
