// The real mirvakctl binary: "check" on the daemon's settings file under a
// temporary root, with the messages, the listing and the exit status of
// every case.
#ifdef MIRVAKCTL_PATH
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "CheckCases.h"
#include "DaemonHarness.h"

namespace {

using daemontier::RunProgram;
using daemontier::RunResult;
using daemontier::TempRoot;

constexpr char kSettings[] = "/data/MirvakA.ini";

std::vector<std::string> Messages(const std::string& out) {
    const std::string prefix = std::string(kSettings) + ":";
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size() + (line[prefix.size()] == ' ' ? 1 : 0)));
    }
    return lines;
}

TEST(CtlTier, ChecksTheDaemonsSettingsFile) {
    TempRoot root;
    for (const checkcases::Case& c : checkcases::Cases()) {
        SCOPED_TRACE(c.name);
        root.Write(kSettings, c.text);
        RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"check"});
        EXPECT_EQ(Messages(result.out), c.messages) << result.out;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, "");
        // The check reads; it never rewrites the file.
        EXPECT_EQ(root.Read(kSettings), c.text);
    }
}

TEST(CtlTier, ListsWhatTheDaemonWillUse) {
    TempRoot root;
    root.Write(kSettings, checkcases::Head("DeviceNums 2\n") +
                              checkcases::Block(0, "usb-1", "Orientation 2\n") + checkcases::kEnd);
    RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"check", kSettings});
    EXPECT_EQ(result.status, 1);  // Orientation twice
    for (const char* line : {"\n  DeviceNums           2\n", "\n[Device_No.0] (line 10):\n",
                             "\n  Physical_Address     usb-1\n", "\n  Orientation          2\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
}

TEST(CtlTier, CommandLineErrorsGoToStandardError) {
    TempRoot root;
    RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"frobnicate"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("mirvakctl: unknown command 'frobnicate'\nUsage: mirvakctl", 0), 0u)
        << result.err;
    result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"check"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out,
              "/data/MirvakA.ini:0: error: cannot open the file: No such file or directory\n"
              "/data/MirvakA.ini: 1 error, 0 warnings\n");
}

// calibrate --points: the fit of a file of touches, its matrix line and the
// error left at each point; what cannot be fitted is refused with exit 1,
// what cannot be read with exit 2. It prints; it writes no settings.
TEST(CtlTier, CalibratesFromAFileOfTouches) {
    TempRoot root;
    const std::string settings = checkcases::Head() + checkcases::Block(0) + checkcases::kEnd;
    root.Write(kSettings, settings);
    // A panel that reports the screen shrunk to 0.8 about (2000, 2000).
    const std::string skewed =
        "# touched target\n720 720 400 400\n3280 720 3600 400\n3280 3280 3600 3600\n"
        "720 3280 400 3600\n2000 2000 2000 2000\n";
    struct {
        const char* name;
        std::string file;  // "" passes a path that does not exist
        int status;
        std::string out;  // its beginning
        std::string err;  // its beginning
    } cases[] = {
        {"five touches of a shrunk panel", skewed, 0,
         "CalibrationMatrix 1.25,0,-0.1221,0,1.25,-0.1221\n"
         "point 1: touched 720.0 720.0, target 400.0 400.0, now 400.0 400.0, error 0.00 (0.000 %)\n",
         ""},
        {"three touches, one off by ten", "100 100 100 100\n4000 100 4000 100\n100 4000 110 4000\n", 0,
         "CalibrationMatrix 1,0.002564,-0.000063,0,1,0\n", ""},
        {"two touches", "100 100 100 100\n4000 4000 4000 4000\n", 1, "",
         "mirvakctl calibrate: 2 points: fewer than three points"},
        {"touches on one line", "100 100 100 100\n2000 2000 2000 2000\n4000 4000 3900 4000\n", 1, "",
         "mirvakctl calibrate: 3 points: the touches lie on one line"},
        {"a line that is no touch", "100 100 100 100\n100 100 100\n", 1, "", "mirvakctl calibrate: /"},
        {"a file that is not there", "", 2, "", "mirvakctl calibrate: cannot read /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = root.Host("/points");
        if (c.file.empty())
            path += ".missing";
        else
            root.Write("/points", c.file);
        RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"calibrate", "--points", path});
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_EQ(result.out.compare(0, c.out.size(), c.out), 0) << result.out;
        EXPECT_EQ(result.out.empty(), c.out.empty()) << result.out;
        EXPECT_EQ(result.err.compare(0, c.err.size(), c.err), 0) << result.err;
        EXPECT_EQ(root.Read(kSettings), settings);
    }
    RunResult usage = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"calibrate", "--points"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("mirvakctl calibrate: an option lacks its value\nUsage:", 0), 0u) << usage.err;
}

// With --device the fitted matrix goes into that block, replacing the one it
// had, and the file stays one the daemon and the checker take.
TEST(CtlTier, WritesTheFittedMatrixIntoTheBlock) {
    TempRoot root;
    root.Write(kSettings, checkcases::Head() + checkcases::Block(0, "usb-1") +
                              checkcases::Block(1, "usb-2", "CalibrationMatrix 1.1,0,0,0,1.1,0\n") +
                              checkcases::kEnd);
    root.Write("/points", "720 720 400 400\n3280 720 3600 400\n3280 3280 3600 3600\n720 3280 400 3600\n");
    RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root,
                                  {"calibrate", "--points", root.Host("/points"), "--device", "1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(
        result.out.find("\nwrote CalibrationMatrix 1.25,0,-0.1221,0,1.25,-0.1221 into [Device_No.1] of "
                        "/data/MirvakA.ini\nMirvakD does not run: the matrix applies at its next start\n"),
        std::string::npos)
        << result.out;
    const std::string expected =
        checkcases::Head() + checkcases::Block(0, "usb-1") +
        checkcases::Block(1, "usb-2", "", "CalibrationMatrix\t\t1.25,0,-0.1221,0,1.25,-0.1221\n") +
        checkcases::kEnd;
    EXPECT_EQ(root.Read(kSettings), expected);
    RunResult check = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("\n  CalibrationMatrix    1.25,0,-0.1221,0,1.25,-0.1221\n"), std::string::npos)
        << check.out;

    // A block that is not there changes nothing.
    result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root,
                        {"calibrate", "--points", root.Host("/points"), "--device", "5"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "mirvakctl calibrate: /data/MirvakA.ini has no closed block [Device_No.5]\n");
    EXPECT_EQ(root.Read(kSettings), expected);
}

// Every subcommand takes -h and --help the same way: its usage line, its job
// and the meaning of each exit status on standard output, status 0, whatever
// else is on its command line; a missing state directory is a usage error.
TEST(CtlTier, EverySubcommandHasOneHelpForm) {
    TempRoot root;
    for (const char* command : {"check", "record", "replay", "query", "calibrate", "status"}) {
        for (const std::vector<std::string>& tail :
             {std::vector<std::string>{"-h"}, std::vector<std::string>{"--help"},
              std::vector<std::string>{"--bogus", "--help"}}) {
            std::vector<std::string> args = {command};
            args.insert(args.end(), tail.begin(), tail.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, args);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out.rfind(std::string("Usage: mirvakctl ") + command, 0), 0u) << result.out;
            EXPECT_NE(result.out.find("\nExit status: 0 "), std::string::npos) << result.out;
            EXPECT_NE(result.out.find(", 2 "), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s"}, std::vector<std::string>{"--state-dir", "relative", "status"}}) {
        RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("needs an absolute directory"), std::string::npos) << result.err;
    }
}

}  // namespace
#endif
