// The Android branch of the system log, built against the platform's own log
// library (on the host it prints each entry to standard error as
// "<tag> <priority letter> <time> <pid> <tid> <text>"): an entry reaches it
// with the daemon's tag, debug priority for entries, error priority for errors.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/DebugLog.h"

namespace {

// Runs body in a child whose standard error is captured; returns what it wrote.
template <typename Body>
std::string StandardErrorOf(Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        body();
        fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, (size_t)got);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

bool HasLine(const std::string& text, const std::string& start, const std::string& end) {
    size_t from = 0;
    while (from < text.size()) {
        size_t stop = text.find('\n', from);
        std::string line = text.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
        if (line.compare(0, start.size(), start) == 0 && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0)
            return true;
        if (stop == std::string::npos)
            break;
        from = stop + 1;
    }
    return false;
}

TEST(AndroidLog, EntriesReachThePlatformLogWithTheTagAndTheirPriority) {
    const std::string text = StandardErrorOf([] {
        // The host library passes INFO and above by default; a device's
        // log.tag property plays this part.
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        DebugEnableBits = 0xFFFFFFFF;
        ShowDebugPosition = 1;  // the system log only
        DebugLog(DBG_MAIN, "entry %d for the system log", 1);
        errno = ENOENT;
        DebugLogError(DBG_MAIN, "error %d for the system log", 2);
    });
    EXPECT_TRUE(HasLine(text, "TouchD D ", "entry 1 for the system log")) << text;
    EXPECT_TRUE(HasLine(text, "TouchD E ", "error 2 for the system log")) << text;
}

TEST(AndroidLog, ADestinationWithoutTheSystemLogSendsItNothing) {
    const std::string text = StandardErrorOf([] {
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        DebugEnableBits = 0xFFFFFFFF;
        ShowDebugPosition = 3;  // nothing
        DebugLog(DBG_MAIN, "entry for nobody");
    });
    EXPECT_EQ(std::string::npos, text.find("TouchD")) << text;
}

}  // namespace
