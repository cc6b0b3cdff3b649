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

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Platform.h"
#include "ctl/StatusCommand.h"

namespace {

// A peer opens the tool pipes where they are: status shows them in the
// state directory, in the text and in the JSON.
TEST(StateDirFinderTest, StatusShowsThePipesInTheStateDirectory) {
    static DaemonStatus status;
    memset(&status, 0, sizeof status);
    status.pid = 1;
    status.controllerCount = 1;
    ControllerStatus& c = status.controllers[0];
    snprintf(c.port, sizeof c.port, "/dev/hidraw0");
    snprintf(c.pipeIn, sizeof c.pipeIn, "/data/OrvanePipe_in1");
    snprintf(c.pipeOut, sizeof c.pipeOut, "/data/OrvanePipe_out1");
    for (const char* dir : {"/var/lib/mirvakd", "/data"}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(0, plat::SetStateDir(dir));
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_NE(nullptr, out);
        PrintStatusText(status, out);
        PrintStatusJson(status, out);
        fclose(out);
        const std::string text(buffer, size);
        free(buffer);
        const std::string in = std::string(dir) + "/OrvanePipe_in1";
        const std::string outPipe = std::string(dir) + "/OrvanePipe_out1";
        EXPECT_NE(std::string::npos, text.find("tool pipes: " + in + ", " + outPipe + "\n")) << text;
        EXPECT_NE(std::string::npos, text.find("\"pipe_in\":\"" + in + "\"")) << text;
        EXPECT_NE(std::string::npos, text.find("\"pipe_out\":\"" + outPipe + "\"")) << text;
    }
    plat::SetStateDir(nullptr);
}

}  // namespace
