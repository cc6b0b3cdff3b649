// The real mirvakctl binary refusing what record and replay cannot use: a
// serial port (a second reader would steal the daemon's bytes), a node that
// is not hidraw, a file that is not a recording, and wrong command lines.
// Recording and replaying a controller run in the VM tier, which has uhid.
#ifdef MIRVAKCTL_PATH
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DaemonHarness.h"

namespace {

using daemontier::RunProgram;
using daemontier::RunResult;
using daemontier::TempRoot;

// One row of the table below: a mirvakctl command line and what it must answer. It stays an
// aggregate, so a row is a plain brace list and may leave out its last member.
struct Refusal {
    const char* what;
    std::vector<std::string> args;  // "@" is replaced by the root's path
    // The table expects 2 for a wrong command line and for a file or node that cannot be opened or
    // used, and 1 when what was named is examined and refused, or when --from-status finds no
    // status file.
    int status;
    // Only the start is fixed, so the rest of a message may vary.
    std::string err;  // standard error starts with this
    // Compared whole, unlike err: a row that leaves it out demands that nothing is printed.
    std::string out = "";
};

// All rows run against one root and one pty, both made before the loop.
TEST(RecordReplayTier, RefusesWhatItCannotUse) {
    TempRoot root;
    // The pty's slave plays the serial port: it is a real terminal device, so no hardware is
    // needed.
    int master = -1, slave = -1;
    char ttyName[64] = {};
    ASSERT_EQ(openpty(&master, &slave, ttyName, nullptr, nullptr), 0);
    // The offsets run +10, then +9. The second stands on the fifth line of the file, hence the
    // ":5:" in the expected message.
    root.Write("/data/bad.rec", "# mirvak-recording 1\nid: 3c4d:0021\ndescriptor: 05 0d\n+10 04\n+9 04\n");
    root.Write("/data/other.txt", "hello\n");
    // A recording that is accepted, so the rows using it get as far as the uhid node and fail
    // there.
    root.Write("/data/good.rec", "# mirvak-recording 1\nid: 3c4d:0021\ndescriptor: 05 0d\n+0 04\n");
    // The descriptor declares report IDs 1 and 3. The first report starts with 01 and passes; the
    // second starts with 02, so the refusal must name report 2.
    root.Write("/data/wrong-id.rec",
               "# mirvak-recording 1\nid: 3c4d:0021\ndescriptor: 05 0d 85 01 85 03\n+0 01 00\n+10 02 00\n");
    const std::string tty = ttyName;
    // The record rows that get as far as a port share @/data/out.rec, so one read after the loop
    // covers them all.
    const Refusal cases[] = {
        {"a serial port",
         {"record", tty, "@/data/out.rec"},
         1,
         "mirvakctl record: " + tty + " is a serial port;"},
        {"not a hidraw node",
         {"record", "/dev/null", "@/data/out.rec"},
         1,
         "mirvakctl record: /dev/null is not a hidraw node"},
        {"no such port", {"record", "@/dev/hidraw9", "@/data/out.rec"}, 2, "mirvakctl record: cannot open"},
        {"identity from a status file that does not exist",
         {"record", "--from-status", "/dev/null", "@/data/out.rec"},
         1,
         "mirvakctl record: --from-status: there is no status file: no daemon runs"},
        {"record without FILE", {"record", "/dev/null"}, 2, "mirvakctl record: PORT and FILE are needed"},
        {"record count zero",
         {"record", "--count", "0", "/dev/null", "@/x"},
         2,
         "mirvakctl record: --count takes a whole number"},
        {"record iap 3", {"record", "--iap", "3", "/dev/null", "@/x"}, 2, "mirvakctl record: --iap takes 1"},
        {"record type too long",
         {"record", "--type", std::string(62, 't'), "/dev/null", "@/x"},
         2,
         "mirvakctl record: --type takes at most 61 characters"},
        {"record unknown option",
         {"record", "--rate", "/dev/null", "@/x"},
         2,
         "mirvakctl record: unknown option --rate"},
        {"offsets going back",
         {"replay", "@/data/bad.rec"},
         1,
         "mirvakctl replay: @/data/bad.rec:5: time offset goes back"},
        {"not a recording",
         {"replay", "@/data/other.txt"},
         1,
         "mirvakctl replay: @/data/other.txt:1: not a recording"},
        {"no such file", {"replay", "@/data/none.rec"}, 2, "mirvakctl replay: cannot open @/data/none.rec"},
        {"a folder", {"replay", "@/data"}, 2, "mirvakctl replay: @/data is not a regular file"},
        {"no uhid",
         {"replay", "--uhid", "@/dev/uhid", "@/data/good.rec"},
         2,
         "mirvakctl replay: cannot create the controller on @/dev/uhid"},
        {"reports of an ID the descriptor lacks",
         {"replay", "--uhid", "@/dev/uhid", "@/data/wrong-id.rec"},
         1,
         "mirvakctl replay: @/data/wrong-id.rec: report 2 has report ID 2 (0x02), which the recording's "
         "descriptor does not declare; the kernel would drop it, so nothing would reach the daemon"},
        {"a uhid path that is no uhid node",
         {"replay", "--uhid", "/dev/null", "@/data/good.rec"},
         2,
         "mirvakctl replay: /dev/null gave no event: it is no uhid node or it ended the controller",
         "replaying 1 reports of @/data/good.rec\n"},
        {"replay without FILE", {"replay"}, 2, "mirvakctl replay: FILE is needed"},
        {"replay two files", {"replay", "@/a", "@/b"}, 2, "mirvakctl replay: one FILE only"},
    };
    auto expand = [&root](std::string s) {
        // The search resumes behind the inserted path, so an @ within the root's own path is not
        // expanded again. With a root of /tmp/r, "@/data/bad.rec:5:" becomes
        // "/tmp/r/data/bad.rec:5:".
        for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + root.Path().size()))
            s.replace(at, 1, root.Path());
        return s;
    };
    for (const Refusal& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(expand(a));
        RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, args);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(result.err.rfind(expand(c.err), 0), 0u) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, expand(c.out)) << c.what;
    }
    // Nothing was written for a refused recording.
    EXPECT_EQ(root.Read("/data/out.rec"), "");
    // The pty must outlive the loop: with its master closed, the slave's name would no longer open
    // as a terminal.
    close(master);
    close(slave);
}

}  // namespace
#endif
