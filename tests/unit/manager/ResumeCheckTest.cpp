// What a growth of the boot clock's lead on the monotonic clock says: each
// look is measured against the one before it, so naps never add up to a
// resume, and a kernel without the boot clock never reports one.
#include <gtest/gtest.h>

#include "manager/ResumeCheck.h"

namespace {

TEST(ResumeSleptMs, OnlyASleepOfFiveSecondsSinceTheLastLookIsAResume) {
    const struct {
        int64_t gapMs;
        int64_t slept;
    } looks[] = {
        {120000, 0},              // the first look only sets the mark, however long the system slept before
        {124999, 0},              // 4.999 s: a nap
        {129000, 0},              // another nap: naps do not add up
        {134000, 5000}, {-1, 0},  // no boot clock at this look: nothing, and the mark stays
        {140500, 6500}, {140500, 0},
    };
    SleepGap gap{};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.gapMs);
        EXPECT_EQ(look.slept, ResumeSleptMs(gap, look.gapMs));
    }
}

TEST(ResumeSleptMs, WithoutABootClockNothingIsEverAResume) {
    SleepGap gap{};
    EXPECT_EQ(0, ResumeSleptMs(gap, -1));
    EXPECT_EQ(0, gap.known);
}

}  // namespace
