// A lift whose event write failed, on the real receive loop: the simulated
// controller's reports reach the device thread over a hidraw-like socket
// pair, the touch device is a socket whose queue the test fills, and the
// release that the manager runs on the main thread once the port is gone
// sends the lift that did not go out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "SimReports.h"
#include "UsbSocketPairTest.h"
#include "base/EnvironmentValues.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Signals.h"
#include "protocol/Series.h"

namespace {

constexpr int kBoundMs = 10000;

struct Written {
    uint16_t type, code;
    int32_t value;
    bool operator==(const Written& o) const { return type == o.type && code == o.code && value == o.value; }
};

// The events of the next write to the touch device, waiting up to the bound.
std::vector<Written> NextWrite(int reader) {
    std::vector<Written> got;
    struct pollfd p = {reader, POLLIN, 0};
    if (poll(&p, 1, kBoundMs) <= 0)
        return got;
    struct input_event events[128];
    const ssize_t n = recv(reader, events, sizeof(events), MSG_DONTWAIT);
    for (ssize_t i = 0; n > 0 && i < n / ssize_t(sizeof(events[0])); ++i)
        got.push_back({events[i].type, events[i].code, events[i].value});
    return got;
}

bool WaitForLog(const char* text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!LogCapture::Has(text)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

class LostLiftThreadTest : public UsbSocketPairTest {
protected:
    void SetUp() override {
        // The thread asks the main thread for the removal check when its port
        // ends, as in the daemon.
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = PnPSignalHandler;
        sigaction(SIGUSR2, &action, &m_SavedUsr2);
        UsbSocketPairTest::SetUp();
    }
    void TearDown() override {
        UsbSocketPairTest::TearDown();
        sigaction(SIGUSR2, &m_SavedUsr2, nullptr);
        bDeviceExistCheck.store(0);
    }
    void sendFrame(const std::vector<sim::Contact>& contacts) {
        for (const sim::Bytes& packet : sim::WideFrame(contacts, 4095))
            ASSERT_EQ(ssize_t(packet.size()), write(m_Port[1], packet.data(), packet.size()));
    }
    void fillTouchQueue() {
        const struct input_event filler = {};
        while (send(m_Touch[0], &filler, sizeof(filler), MSG_DONTWAIT) == ssize_t(sizeof(filler))) {
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    }
    void emptyTouchQueue() {
        struct input_event events[64];
        while (recv(m_Touch[1], events, sizeof(events), MSG_DONTWAIT) > 0) {
        }
    }

    struct sigaction m_SavedUsr2;
};

TEST_F(LostLiftThreadTest, LiftThatDidNotGoOutIsSentByTheRelease) {
    ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    sendFrame({{0, true, 1000, 2000}});
    const std::vector<Written> down = NextWrite(m_Touch[1]);
    ASSERT_FALSE(down.empty()) << "the touch reaches the touch device";
    EXPECT_EQ((Written{EV_ABS, ABS_MT_TRACKING_ID, 0}), down.at(1));

    fillTouchQueue();
    sendFrame({{0, false, 1000, 2000}});
    ASSERT_TRUE(WaitForLog("Event write to the touch device failed"));
    emptyTouchQueue();

    // The controller goes away: its thread ends at the end of file, then
    // the main thread releases what the system still sees down.
    close(m_Port[1]);
    m_Port[1] = -1;
    void* result = nullptr;
    ASSERT_TRUE(m_Record->JoinWithin(kBoundMs / 1000, &result));
    m_Record->device().ReleaseAllContacts();
    EXPECT_EQ((std::vector<Written>{
                  {EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0}}),
              NextWrite(m_Touch[1]));
    EXPECT_TRUE(LogCapture::Has("Event writes to the touch device go out again after 1 failed"));
}

// The release on the main thread and the reports on the device thread take
// the contact tables in turn. With both at work, every report's frame comes
// out whole, and the device thread, which sleeps while the release holds the
// tables, takes up the reports again after it.
TEST_F(LostLiftThreadTest, ReleaseAndStreamingReportsTakeTheContactsInTurn) {
    ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    CDeviceObject& dev = m_Record->device();
    constexpr int kReports = 200;
    for (int i = 0; i < kReports; ++i) {
        const int x = 100 + 10 * i;
        sendFrame({{0, true, x, 2000}});
        dev.ReleaseAllContacts();
        // The report's own frame (a touch or a move to x) comes, possibly
        // after the release's lift; the lifts carry no position.
        bool reportFrameSeen = false;
        while (!reportFrameSeen) {
            const std::vector<Written> frame = NextWrite(m_Touch[1]);
            ASSERT_FALSE(frame.empty()) << "no frame for report " << i;
            ASSERT_EQ((Written{EV_SYN, SYN_REPORT, 0}), frame.back()) << "report " << i;
            for (const Written& event : frame)
                if (event.type == EV_ABS && event.code == ABS_MT_POSITION_X) {
                    ASSERT_EQ(x, event.value) << "report " << i;
                    reportFrameSeen = true;
                }
        }
    }
}

}  // namespace
