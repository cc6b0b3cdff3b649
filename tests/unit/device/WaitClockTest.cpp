// A command's wait is measured on the monotonic clock, so a step of the wall
// clock (NTP, the user setting the time) neither cuts it short nor stretches
// it. The machine's clock is not touched: the clock seam answers the wall
// clock an hour off the kernel's, which is what a deadline taken on the wall
// clock meets when the clock is stepped during the wait (the kernel measures
// the absolute time-out against its own wall clock). The monotonic clock is
// left alone, as a step leaves it.
#include <errno.h>

#include "SimDevice.h"

namespace {

using simdevice::SimDeviceTest;

constexpr uint8_t kCmdLoopback = 0x41;

std::atomic<int> g_WallOffsetSeconds{0};

int SteppedWallClock(clockid_t clock, struct timespec* now, int* result) {
    if (clock != CLOCK_REALTIME)
        return 0;
    *result = clock_gettime(CLOCK_REALTIME, now);
    now->tv_sec += g_WallOffsetSeconds.load();
    return 1;
}

struct ClockCase {
    const char* name;
    // Wall clock reading minus the kernel's: -3600 as when the clock is set
    // an hour ahead during the wait, +3600 as when it is set an hour back.
    int wallOffsetSeconds;
    sim::Timing loopbackAnswer;
    int expected;      // SetLoopback's result
    int commandsSent;  // loopback commands the controller received
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

const ClockCase kCases[] = {
    // A deadline on the wall clock would have passed at once: all three
    // attempts would time out although the controller answers each.
    {"ClockSetAheadDoesNotCutTheWait", -3600, sim::Timing::OnTime, 0, 1},
    // A deadline on the wall clock would lie an hour late: the command of
    // a silent controller would wait an hour instead of three half seconds.
    {"ClockSetBackDoesNotStretchTheWait", 3600, sim::Timing::Never, ETIMEDOUT, 3},
};

struct Loopback {
    CDeviceObject* device;
    std::atomic<int> result{-2};
    std::atomic<bool> done{false};
};

// The manager's thread sends the loopback command in its removal check.
void* RunLoopback(void* arg) {
    auto* call = static_cast<Loopback*>(arg);
    call->result.store(call->device->SetLoopback());
    call->done.store(true);
    return nullptr;
}

class WaitClockTest : public SimDeviceTest, public ::testing::WithParamInterface<ClockCase> {
protected:
    void TearDown() override {
        plat::SetClockHandler(nullptr);
        SimDeviceTest::TearDown();
    }
};

TEST_P(WaitClockTest, LoopbackCommandWaitsItsOwnTime) {
    const ClockCase& c = GetParam();
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.timing[kCmdLoopback] = c.loopbackAnswer;
    Attach(profile);
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));

    g_WallOffsetSeconds.store(c.wallOffsetSeconds);
    plat::SetClockHandler(SteppedWallClock);
    Loopback call;
    call.device = m_Device.get();
    pthread_t manager;
    ASSERT_EQ(0, pthread_create(&manager, nullptr, RunLoopback, &call));
    const bool ended = simdevice::WaitUntil([&] { return call.done.load(); });
    if (!ended)
        DeleteDevice();  // the stop wakes a wait that would last an hour
    pthread_join(manager, nullptr);
    plat::SetClockHandler(nullptr);
    ASSERT_TRUE(ended) << "the loopback command's waits did not end";
    EXPECT_EQ(c.expected, call.result.load());

    StopServing();
    EXPECT_EQ(c.commandsSent, m_Carrier->Protocol().CommandCount(kCmdLoopback));
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, WaitClockTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

}  // namespace
