// The rest of ports whose setup failed, on the table alone: the pause grows
// per port and is capped, a port's run of failures ends when it is
// forgotten without touching the others, and a full table gives up the
// entry whose rest ends first.
#include <gtest/gtest.h>

#include <string>

#include "manager/PortRetry.h"

namespace {

std::string PathOf(int n) {
    return "/dev/port" + std::to_string(n);
}

TEST(PortRetry, PausesGrowPerPortUpToTheLongest) {
    PortRetryTable table{};
    const int expected[] = {2000, 4000, 8000, 16000, 30000, 30000, 30000};
    int64_t now = 0;
    for (int pause : expected) {
        EXPECT_EQ(pause, NotePortSetupFailed(table, "/dev/hidraw0", now));
        EXPECT_EQ(1, PortIsResting(table, "/dev/hidraw0", now + pause - 1));
        EXPECT_EQ(0, PortIsResting(table, "/dev/hidraw0", now + pause));
        now += pause;
    }
    // Another port starts its own run; a port never failed never rests.
    EXPECT_EQ(2000, NotePortSetupFailed(table, "/dev/hidraw1", now));
    EXPECT_EQ(0, PortIsResting(table, "/dev/ttyS0", now));
    EXPECT_EQ(2, table.used);
}

TEST(PortRetry, ForgettingAPortLeavesTheOthersResting) {
    PortRetryTable table{};
    for (int n = 0; n < 3; ++n)
        NotePortSetupFailed(table, PathOf(n).c_str(), 0);
    ForgetPort(table, PathOf(0).c_str());
    ForgetPort(table, "/dev/never-failed");
    EXPECT_EQ(0, PortIsResting(table, PathOf(0).c_str(), 1));
    EXPECT_EQ(1, PortIsResting(table, PathOf(1).c_str(), 1));
    EXPECT_EQ(1, PortIsResting(table, PathOf(2).c_str(), 1));
    // Its next failure starts a new run.
    EXPECT_EQ(2000, NotePortSetupFailed(table, PathOf(0).c_str(), 10));
}

TEST(PortRetry, FullTableGivesUpTheEntryWhoseRestEndsFirst) {
    PortRetryTable table{};
    for (int n = 0; n < kPortRetrySlots; ++n)
        NotePortSetupFailed(table, PathOf(n).c_str(), 1000 - n);  // the last one ends first
    EXPECT_EQ(2000, NotePortSetupFailed(table, "/dev/extra", 5000));
    EXPECT_EQ(kPortRetrySlots, table.used);
    EXPECT_EQ(1, PortIsResting(table, "/dev/extra", 5001));
    EXPECT_EQ(0, PortIsResting(table, PathOf(kPortRetrySlots - 1).c_str(), 0));
    for (int n = 0; n < kPortRetrySlots - 1; ++n)
        EXPECT_EQ(1, PortIsResting(table, PathOf(n).c_str(), 0)) << n;
}

}  // namespace
