// The state directory read from a MirvakD command line as /proc gives it
// (NUL-separated arguments), the way getopt reads the daemon's options.
#include "ctl/StateDirFinder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CmdlineCase {
    std::string cmdline;  // arguments, each ended by '\0'
    int daemon;           // 1 for MirvakD's
    const char* dir;
};

std::string Args(std::initializer_list<const char*> args) {
    std::string text;
    for (const char* a : args)
        text += std::string(a) + '\0';
    return text;
}

TEST(StateDirFinderTest, ReadsTheStateDirectoryOfADaemonCommandLine) {
    const CmdlineCase cases[] = {
        {Args({"/usr/sbin/MirvakD", "-n"}), 1, "/data"},
        {Args({"MirvakD", "-n", "-s", "/var/lib/mirvakd"}), 1, "/var/lib/mirvakd"},
        {Args({"/vendor/bin/MirvakD", "-ns/data/vendor/mirvak"}), 1, "/data/vendor/mirvak"},
        {Args({"MirvakD", "-s", "/a", "-s", "/b"}), 1, "/b"},
        // A value of another option is no -s, nor are the arguments after "--".
        {Args({"MirvakD", "-d", "-s", "-p", "0"}), 1, "/data"},
        {Args({"MirvakD", "-u-s", "-n"}), 1, "/data"},
        {Args({"MirvakD", "--", "-s", "/x"}), 1, "/data"},
        {Args({"MirvakD", "-s"}), 1, "/data"},
        {Args({"/usr/bin/MirvakDX", "-s", "/x"}), 0, ""},
        {Args({"sh", "-c", "MirvakD -s /x"}), 0, ""},
        {"", 0, ""},
        // Cut off without its last terminator: the value still counts.
        {std::string("MirvakD\0-s\0/cut", 15), 1, "/cut"},
    };
    for (const CmdlineCase& c : cases) {
        SCOPED_TRACE(c.cmdline);
        char dir[64] = "";
        EXPECT_EQ(c.daemon, StateDirOfCommandLine(c.cmdline.data(), c.cmdline.size(), dir, sizeof(dir)));
        if (c.daemon) {
            EXPECT_STREQ(c.dir, dir);
        }
    }
    char small[4];
    const std::string line = Args({"MirvakD", "-s", "/var/lib/mirvakd"});
    EXPECT_EQ(0, StateDirOfCommandLine(line.data(), line.size(), small, sizeof(small)));
}

}  // namespace
