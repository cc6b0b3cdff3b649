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

// A logical path: the test and the program both look for it below the temporary root.
constexpr char kSettings[] = "/data/MirvakA.ini";

// Keeps the lines that start with the file's path and cuts off that prefix and one space.
// "/data/MirvakA.ini:12: error" becomes "12: error", and the closing "/data/MirvakA.ini: 1 error"
// becomes "1 error". Listing lines are dropped.
std::vector<std::string> Messages(const std::string& out) {
    const std::string prefix = std::string(kSettings) + ":";
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // A line that is just the prefix is fine: indexing a string at its size gives the null
        // character.
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size() + (line[prefix.size()] == ' ' ? 1 : 0)));
    }
    return lines;
}

// One root serves every case, as each Write replaces the whole file.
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

// Names the file on the command line, where the other tests rely on the default path.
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

// An unknown command leaves standard output empty, and only the start of the usage text is
// compared.
TEST(CtlTier, CommandLineErrorsGoToStandardError) {
    TempRoot root;
    RunResult result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"frobnicate"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("mirvakctl: unknown command 'frobnicate'\nUsage: mirvakctl", 0), 0u)
        << result.err;
    // No settings file was written to this root. The status is 2 again, but the report goes to
    // standard output, with 0 as its line number.
    result = RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, {"check"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out,
              "/data/MirvakA.ini:0: error: cannot open the file: No such file or directory\n"
              "/data/MirvakA.ini: 1 error, 0 warnings\n");
}

// Every subcommand takes -h and --help the same way: its usage line, its job
// and the meaning of each exit status on standard output, status 0, whatever
// else is on its command line; a missing state directory is a usage error.
TEST(CtlTier, EverySubcommandHasOneHelpForm) {
    TempRoot root;
    for (const char* command : {"check", "record", "replay", "query", "status"}) {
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
