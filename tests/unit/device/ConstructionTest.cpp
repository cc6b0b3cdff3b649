// A device object comes into service in steps: the constructor only fills
// the record, and the port, the settings block and the thread each come with
// their own step, in the order the manager takes them. A constructed object
// can thus be driven in process without a port, a settings file or a thread.
#include <dirent.h>

#include <string>

#include "SimDevice.h"

namespace {

using simdevice::Seam;
using simdevice::TheSeam;

int CountEntries(const char* dir) {
    int count = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir64(d))
            ++count;
        closedir(d);
    }
    return count;
}

class ConstructionTest : public simdevice::SimDeviceTest {
protected:
    // Opens of the port and of the uinput node that the seam answered.
    size_t PortOpens() {
        Seam& s = TheSeam();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.usbFds.size();
    }
    size_t UinputOpens() {
        Seam& s = TheSeam();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.uinputFds.size();
    }
    static constexpr const char* kSettingsFile = "/data/MirvakA.ini";
};

TEST_F(ConstructionTest, ConstructedObjectOpensWritesAndStartsNothing) {
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    Plug(profile);
    const int threads = CountEntries("/proc/self/task");
    const int fds = CountEntries("/proc/self/fd");

    m_Device.reset(new CDeviceObject(TheSeam().portPath.c_str(), m_Settings, 0));
    EXPECT_EQ(0u, PortOpens());
    EXPECT_EQ(-1, m_Device->m_Port.Port_fd);
    EXPECT_EQ(fds, CountEntries("/proc/self/fd"));
    EXPECT_FALSE(fakeroot::Exists(kSettingsFile));
    EXPECT_EQ(threads, CountEntries("/proc/self/task"));
    // The record holds its start values all the same.
    EXPECT_EQ(DEV_USB, m_Device->m_Port.DevInterface);
    EXPECT_EQ(0x03, m_Device->m_Port.Merge.CmdHeader);
    EXPECT_STREQ("UNREACHABLE", m_Device->m_Identity.FWVersion);
    EXPECT_EQ(10, m_Device->DevParam.SupportPoints);

    // The later steps need the open port and refuse without it.
    EXPECT_EQ(-1, m_Device->ChooseSettingsBlock());
    EXPECT_EQ(-1, m_Device->Start());
    EXPECT_FALSE(fakeroot::Exists(kSettingsFile));
    EXPECT_EQ(threads, CountEntries("/proc/self/task"));
    EXPECT_FALSE(m_Log.Has("<Device thread start running>"));

    DeleteDevice();
    EXPECT_FALSE(m_Log.Has("Desconstructor"));
    EXPECT_EQ(fds, CountEntries("/proc/self/fd"));
}

// Each step does its own part and no more, and the object then serves the
// controller's touches; the log reads as it does when the manager adds it.
TEST_F(ConstructionTest, StepsBringTheObjectIntoServiceInOrder) {
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    m_Settings.MaxDeviceNums = 2;  // blocks carry the address they belong to
    Plug(profile);
    const int threads = CountEntries("/proc/self/task");
    m_Device.reset(new CDeviceObject(TheSeam().portPath.c_str(), m_Settings, 0));

    ASSERT_EQ(0, m_Device->Open());
    EXPECT_EQ(1u, PortOpens());
    EXPECT_STREQ(profile.phys.c_str(), m_Device->m_PhysicalAddress);
    EXPECT_FALSE(fakeroot::Exists(kSettingsFile));
    EXPECT_EQ(threads, CountEntries("/proc/self/task"));

    ASSERT_EQ(0, m_Device->ChooseSettingsBlock());
    ASSERT_TRUE(fakeroot::Exists(kSettingsFile));
    EXPECT_NE(std::string::npos, fakeroot::ReadFile(kSettingsFile).find(profile.phys))
        << "the block is the port's";
    EXPECT_EQ(0, m_Device->m_DeviceFigure);
    EXPECT_EQ(threads, CountEntries("/proc/self/task"));
    EXPECT_EQ(0u, UinputOpens());

    ASSERT_EQ(0, m_Device->Start());
    EXPECT_EQ(-1, m_Device->Start()) << "one thread per object";
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));
    EXPECT_TRUE(TouchesComeThrough(3));

    const char* order[] = {
        "DevInterface = USB. Cmd header = 03",
        "Device Physical address = [",
        "Leaving InitMember",
        "Entering DevIniRoutine",
        "Leave DevIniRoutine",
        "<Device thread start running>",
        "Entering DevRxLoop",
    };
    int at = 0;
    for (const char* text : order) {
        const int found = m_Log.IndexOf(text, at);
        ASSERT_GE(found, 0) << text;
        at = found;
    }
    DeleteDevice();
    EXPECT_TRUE(m_Log.Has(" Desconstructor ~CDeviceObject() is called."));
}

}  // namespace
