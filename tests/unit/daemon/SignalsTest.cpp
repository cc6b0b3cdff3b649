/*
 * Checks that the signal handler sets the removal flag for SIGUSR2 alone, and that the root check
 * returns for root and otherwise exits with 255.
 */
#include "daemon/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "common/FakeRoot.h"

namespace {

[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

TEST(SignalHandlerTest, OnlySigusr2RaisesTheRemovalCheck) {
    struct sigaction action {};
    action.sa_handler = PnPSignalHandler;
    sigemptyset(&action.sa_mask);
    // The earlier disposition is kept and put back at the end, as it applies to the whole test
    // program.
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGUSR2, &action, &previous));

    bDeviceExistCheck.store(0);
    PnPSignalHandler(SIGUSR1);
    PnPSignalHandler(SIGALRM);
    EXPECT_EQ(0, bDeviceExistCheck.load());
    ASSERT_EQ(0, raise(SIGUSR2));  // delivered before raise returns
    EXPECT_EQ(1, bDeviceExistCheck.load());

    bDeviceExistCheck.store(0);
    sigaction(SIGUSR2, &previous, nullptr);
}

// Root drops its rights inside the death test, the group first because setgid needs the rights
// that setuid gives up. Exit codes 1 and 0 mark a failed drop and a check that returned.
TEST(RootCheckTest, EndsWith255UnlessRoot) {
    if (getuid() == 0) {
        CheckRootPermission();  // returns
        // The log entry is checked by the daemon tier, which reads the log file.
        EXPECT_EXIT(
            {
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(1);
                CheckRootPermission();
                _exit(0);
            },
            ::testing::ExitedWithCode(255), "");
    } else {
        EXPECT_EXIT(CheckRootPermission(), ::testing::ExitedWithCode(255), "");
    }
}

}  // namespace
