// The descriptor analysis of a device, with the raw HID queries answered for
// the test's own descriptor.
#include <gtest/gtest.h>
#include <linux/hidraw.h>

#include <atomic>
#include <vector>

#include "DeviceRecord.h"
#include "base/Platform.h"
#include "common/LogCapture.h"

namespace {

// No file is opened under this number. The tests put it into Port_fd and AnswerDescriptor
// recognises their queries by it, so the descriptor analysis runs without a real hidraw node.
constexpr int kFakeHidrawFd = 4713;

std::vector<uint8_t> g_Descriptor;
bool g_FailSize = false;
bool g_FailDescriptor = false;
std::atomic<int> g_Calls{0};

// Stands in for the kernel: 0 leaves a request alone, 1 marks it as answered with *result as the
// ioctl's return value. The result starts at -1, so a query whose failure flag is set, or any
// other request on this descriptor, fails.
int AnswerDescriptor(int fd, unsigned long request, void* arg, int* result) {
    if (fd != kFakeHidrawFd)
        return 0;
    ++g_Calls;
    *result = -1;
    if (request == HIDIOCGRDESCSIZE && !g_FailSize) {
        *static_cast<int*>(arg) = (int)g_Descriptor.size();
        *result = 0;
    } else if (request == HIDIOCGRDESC && !g_FailDescriptor) {
        auto* record = static_cast<struct hidraw_report_descriptor*>(arg);
        // The caller fills in size first; asking for more than g_Descriptor holds fails instead of
        // reading past the vector.
        if (record->size > g_Descriptor.size())
            return 1;
        memcpy(record->value, g_Descriptor.data(), record->size);
        *result = 0;
    }
    return 1;
}

class DescriptorInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive a test, so what one test changes must not reach the next.
        g_FailSize = g_FailDescriptor = false;
        g_Calls = 0;
        // Vendor report, set-feature report and multi-touch at 32767.
        g_Descriptor = {0x85, 0x04, 0x05, 0x01, 0x26, 0xFF, 0x7F, 0x85, 0x03, 0x85, 0x05};
        plat::SetIoctlHandler(AnswerDescriptor);
    }
    void TearDown() override { plat::SetIoctlHandler(nullptr); }
};

TEST_F(DescriptorInfoTest, UsbDeviceTakesItsReportsFromTheDescriptor) {
    LogCapture log;
    DeviceRecord record(DEV_USB, "/dev/hidraw0");
    CDeviceObject& d = record.device();
    d.m_Port.Port_fd = kFakeHidrawFd;
    d.DevGetDescriptorInfo();
    EXPECT_EQ(1, d.m_bVendorReport);
    EXPECT_EQ(1, d.m_bSetFeature);
    // The maximum 0x7FFF = 32767 is about 8 times 4096, and 8 is 2 to the power 3.
    EXPECT_EQ(3, d.m_Report.ResolShifts.MTouchResolShift);
    EXPECT_EQ(0, d.m_Report.ResolShifts.MouseResolShift);
    EXPECT_TRUE(log.Has("Get Descriptor with size = 11"));
    EXPECT_TRUE(log.Has("--------------  Done with DevGetDescriptorInfo  --------------"));
}

TEST_F(DescriptorInfoTest, FailedQueriesLeaveTheStartValues) {
    // Step 0 fails the size query; step 1 lets it succeed and fails the fetch after it.
    for (int step = 0; step < 2; ++step) {
        LogCapture log;
        g_FailSize = step == 0;
        g_FailDescriptor = step == 1;
        DeviceRecord record(DEV_USB, "/dev/hidraw0");
        CDeviceObject& d = record.device();
        d.m_Port.Port_fd = kFakeHidrawFd;
        d.DevGetDescriptorInfo();
        EXPECT_EQ(0, d.m_bVendorReport) << step;
        EXPECT_EQ(0, d.m_bSetFeature) << step;
        EXPECT_EQ(0, d.m_Report.ResolShifts.MTouchResolShift) << step;
        EXPECT_TRUE(
            log.Has(step == 0 ? "Failed to get HIDRAW Descriptor Size" : "Failed to get HIDRAW Descriptor"))
            << step;
        EXPECT_FALSE(log.Has("Done with DevGetDescriptorInfo")) << step;
    }
}

// A size larger than the descriptor record would make the kernel query (or a
// broken answer) write past the local record; it is refused.
TEST_F(DescriptorInfoTest, OversizedDescriptorIsRefused) {
    // One byte more than the record's array holds. The size query itself succeeds, so the refusal
    // has to come from a check of its answer.
    g_Descriptor.assign(HID_MAX_DESCRIPTOR_SIZE + 1, 0x85);
    DeviceRecord record(DEV_USB, "/dev/hidraw0");
    CDeviceObject& d = record.device();
    d.m_Port.Port_fd = kFakeHidrawFd;
    d.DevGetDescriptorInfo();
    EXPECT_EQ(1, g_Calls.load());  // only the size was asked
    EXPECT_EQ(0, d.m_bVendorReport);
}

TEST_F(DescriptorInfoTest, SerialAndPs2DevicesSpeakCommandsWithoutAnyQuery) {
    for (uint8_t kind : {DEV_RS232, DEV_PS2}) {
        DeviceRecord record(kind, kind == DEV_RS232 ? "/dev/ttyS0" : "/dev/serio_raw0");
        CDeviceObject& d = record.device();
        // With the fake descriptor in place a query would reach the handler and be counted, which
        // gives the zero expected at the end its meaning.
        d.m_Port.Port_fd = kFakeHidrawFd;
        d.DevGetDescriptorInfo();
        EXPECT_EQ(1, d.m_bVendorReport);
        EXPECT_EQ(0, d.m_bSetFeature);
    }
    EXPECT_EQ(0, g_Calls.load());
}

}  // namespace
