// The length of the scan loop's sleep, and what the kernel's events of /dev
// ask for.
#include "manager/ScanWait.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager/PortRetry.h"

namespace {

// The rows fill state by position, so a field added to or moved within ScanWaitState changes what
// each row means.
struct WaitCase {
    const char* name;
    ScanWaitState state;
    // Milliseconds to sleep: -1 sets no time limit, 0 does not sleep at all.
    int expected;
};

// The rows also fix which rule wins. Pending work gives 0 even at the limit; the limit silences
// serial probing and rests, but not a parked port; otherwise the shorter of period and rest
// counts, so 1050 - 1000 = 50 beats the period and 9000 - 1000 = 8000 does not.
TEST(ScanWaitMs, SleepsUntilAnEventUnlessSomethingNeedsATime) {
    // watching, serialScan, limitReached, lookedAtPorts, workPending, nowMs, nextRetryMs
    const WaitCase cases[] = {
        {"USB only, nothing rests: only an event ends it", {1, 0, 0, 0, 0, 1000, -1}, -1},
        {"without a watch the old period", {0, 0, 0, 0, 0, 1000, -1}, kScanPeriodMs},
        {"serial probing keeps its period", {1, 1, 0, 0, 0, 1000, -1}, kScanPeriodMs},
        {"with the limit reached serial ports are not probed", {1, 1, 1, 0, 0, 1000, -1}, -1},
        {"a parked serial port is looked at even at the limit", {1, 1, 1, 1, 0, 1000, -1}, kScanPeriodMs},
        {"a resting port: until its rest ends", {1, 0, 0, 0, 0, 1000, 3500}, 2500},
        {"a rest shorter than the period wins", {1, 1, 0, 0, 0, 1000, 1050}, 50},
        {"a rest longer than the period does not", {1, 1, 0, 0, 0, 1000, 9000}, kScanPeriodMs},
        {"a rest already over: at once", {1, 0, 0, 0, 0, 1000, 1000}, 0},
        {"with the limit reached a rest wakes nothing", {1, 0, 1, 0, 0, 1000, 3500}, -1},
        {"pending work: at once", {1, 0, 1, 0, 1, 1000, -1}, 0},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, ScanWaitMs(c.state));
    }
}

// The result is a point on the caller's clock, not a length, and -1 when no rest lies ahead.
TEST(NextRetryMs, TheFirstRestThatHasNotEnded) {
    PortRetryTable table{};
    EXPECT_EQ(-1, NextRetryMs(table, 0));
    NotePortSetupFailed(table, "/dev/hidraw0", 0);     // rests until 2000
    NotePortSetupFailed(table, "/dev/hidraw1", 500);   // until 2500
    // The second failure in a row doubles the pause to 4000, so 1000 + 4000 replaces the earlier
    // end at 2500.
    NotePortSetupFailed(table, "/dev/hidraw1", 1000);  // again: until 5000
    EXPECT_EQ(2000, NextRetryMs(table, 1000));
    EXPECT_EQ(5000, NextRetryMs(table, 2000));  // hidraw0's rest is over
    // A rest is over at the very millisecond it ends, so 5000 no longer counts.
    EXPECT_EQ(-1, NextRetryMs(table, 5000));
}

// One inotify event as the kernel lays it out: the header, then the name
// padded with zeros to len bytes.
void AppendEvent(std::vector<uint8_t>& out, uint32_t mask, const std::string& name) {
    struct inotify_event event;
    memset(&event, 0, sizeof(event));
    event.wd = 1;
    event.mask = mask;
    // At least one zero always follows a name: 7 characters take 16 bytes, 16 take 32.
    event.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() / 16 + 1) * 16);
    const size_t at = out.size();
    out.resize(at + sizeof(event) + event.len, 0);
    // The copies come after the resize, which may move the buffer; at still marks where this event
    // starts.
    memcpy(out.data() + at, &event, sizeof(event));
    memcpy(out.data() + at + sizeof(event), name.data(), name.size());
}

struct EventCase {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> events;
    // A cut of 1 leaves 63 of two 32-byte events: the second header promises 16 name bytes and 15
    // remain, so hidraw2 goes uncounted although its letters are all there.
    size_t cut;  // bytes taken off the end
    int expected;
};

TEST(DevEventsAsk, AskForATurnOnlyForHidrawNodesAndLostEvents) {
    const EventCase cases[] = {
        {"a hidraw node appears", {{IN_CREATE, "hidraw3"}}, 0, kDevEventTurn},
        {"a hidraw node goes", {{IN_DELETE, "hidraw12"}}, 0, kDevEventTurn},
        {"moved into place", {{IN_MOVED_TO, "hidraw0"}}, 0, kDevEventTurn},
        {"other nodes", {{IN_CREATE, "ttyUSB0"}, {IN_DELETE, "hid"}, {IN_CREATE, "xhidraw1"}}, 0, 0},
        {"a hidraw node after another node",
         {{IN_CREATE, "input"}, {IN_CREATE, "hidraw1"}},
         0,
         kDevEventTurn},
        {"the queue overflowed", {{IN_Q_OVERFLOW, ""}}, 0, kDevEventTurn},
        {"the watch was dropped", {{IN_IGNORED, ""}}, 0, kDevEventTurn | kDevEventWatchLost},
        {"/dev itself went", {{IN_DELETE_SELF, ""}}, 0, kDevEventTurn | kDevEventWatchLost},
        {"a cut-off event is not read", {{IN_CREATE, "tty1"}, {IN_CREATE, "hidraw2"}}, 1, 0},
        {"nothing", {}, 0, 0},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        for (const auto& event : c.events)
            AppendEvent(bytes, event.first, event.second);
        // The cut must not exceed the bytes built, or the unsigned subtraction wraps; the row
        // without events therefore cuts 0.
        bytes.resize(bytes.size() - c.cut);
        // For the row without events the length is 0 and data() may be null.
        EXPECT_EQ(c.expected, DevEventsAsk(bytes.data(), bytes.size()));
    }
}

}  // namespace
