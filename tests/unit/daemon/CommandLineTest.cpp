/*
 * Checks how command-line options become settings, and how those settings then print a text, end
 * the process or let it go on. Parse loads the defaults, runs the parser and takes a snapshot of
 * the settings together with two debug globals. Each table case edits a default snapshot into the
 * expected one, and ExpectSame compares the two. The tests of the actions bypass the parser and
 * set the flags by hand. Since the debug globals are shared by the whole process, Parse sets them
 * back to 1 after each run, so one case cannot affect the next.
 */
#include "daemon/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "config/GlobalSettings.h"

namespace {

// One root for the whole program, whichever test reads it first.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

// Installed as the shell handler while the defaults load: it ignores the command, stores 0 as its
// result and returns 1.
int SwallowShell(const char*, int* result) {
    *result = 0;
    return 1;
}

struct Parsed {
    GlobalSettings settings;
    // The value of -d is read as hexadecimal: "1f" gives 0x1f and "ffffffff" fills all 32 bits,
    // while "zz" leaves the default in place.
    uint32_t bits;
    // Only eight bits wide, which is why "-p 258" is expected to arrive as 2 (258 - 256).
    uint8_t position;
};

// Takes the arguments by value because it adds the program name and hands out writable pointers
// into the strings.
Parsed Parse(std::vector<std::string> args) {
    Parsed p;
    plat::SetShellHandler(SwallowShell);
    LoadDefaultSettings(p.settings);
    plat::SetShellHandler(nullptr);
    // The program name takes the place of argv[0], where no option is looked for. It must go in
    // before the pointers are collected, since inserting moves the strings.
    args.insert(args.begin(), "MirvakD");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // A C argument vector ends in a null pointer that argc does not count, so the count passed
    // below is args.size() and not argv.size().
    argv.push_back(nullptr);
    ParseCommandLine(static_cast<int>(args.size()), argv.data(), p.settings);
    p.bits = DebugEnableBits;
    p.position = ShowDebugPosition;
    // The snapshot is already taken, so the globals can return to the value the next case starts
    // from.
    DebugEnableBits = 1;
    ShowDebugPosition = 1;
    return p;
}

struct OptionCase {
    std::vector<std::string> args;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*expect)(Parsed&);  // turns the defaults into the expected result
};

// Covers the fields that the options in the table can touch; a new option that sets another field
// needs its own line here to be checked.
void ExpectSame(const Parsed& want, const Parsed& got, const std::string& name) {
    SCOPED_TRACE(name);
    const GlobalSettings& w = want.settings;
    const GlobalSettings& g = got.settings;
    EXPECT_EQ(want.bits, got.bits);
    EXPECT_EQ(want.position, got.position);
    EXPECT_EQ(w.bKill, g.bKill);
    EXPECT_EQ(w.bShowVersion, g.bShowVersion);
    EXPECT_EQ(w.bShowVersionFull, g.bShowVersionFull);
    EXPECT_EQ(w.bForce, g.bForce);
    EXPECT_EQ(w.bHelp, g.bHelp);
    EXPECT_STREQ(w.UinputPath, g.UinputPath);
    for (int i = 0; i < kCustomSerialSlots; ++i)
        EXPECT_STREQ(w.CustomSerialPath[i], g.CustomSerialPath[i]);
    EXPECT_EQ(w.CustomPathFlags, g.CustomPathFlags);
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    return text;
}

TEST(CommandLineTest, SetsFlagsAndValues) {
    const std::string longPath = "/" + std::string(70, 'x');
    const OptionCase cases[] = {
        {{}, [](Parsed&) {}},
        {{"-v"}, [](Parsed& p) { p.settings.bShowVersion = 1; }},
        {{"-V"}, [](Parsed& p) { p.settings.bShowVersionFull = 1; }},
        {{"-f"}, [](Parsed& p) { p.settings.bForce = 1; }},
        {{"-k"}, [](Parsed& p) { p.settings.bKill = 1; }},
        {{"-h"}, [](Parsed& p) { p.settings.bHelp = 1; }},
        {{"-hkf"}, [](Parsed& p) { p.settings.bHelp = p.settings.bKill = p.settings.bForce = 1; }},
        {{"-D"},
         [](Parsed& p) {
             p.bits = 0xFFFFF;
             p.position = 0;
             p.settings.bForce = 1;
         }},
        {{"-E"},
         [](Parsed& p) {
             p.bits = 0xFFFF;
             p.position = 1;
             p.settings.bForce = 1;
         }},
        {{"-d", "1f"}, [](Parsed& p) { p.bits = 0x1f; }},
        {{"-d0"}, [](Parsed& p) { p.bits = 0; }},
        {{"-d", "ffffffff"}, [](Parsed& p) { p.bits = 0xFFFFFFFFu; }},
        {{"-d", "zz"}, [](Parsed&) {}},
        {{"-p", "2"}, [](Parsed& p) { p.position = 2; }},
        {{"-p", "258"}, [](Parsed& p) { p.position = 2; }},
        {{"-r", "/dev/ttyS1"},
         [](Parsed& p) {
             snprintf(p.settings.CustomSerialPath[0], 64, "/dev/ttyS1");
             // Bit 0x1 marks a serial path given by option and bit 0x2 a uinput path; both
             // together make 0x3.
             p.settings.CustomPathFlags = 0x1;
         }},
        {{"-u", "/dev/uinput"},
         [](Parsed& p) {
             snprintf(p.settings.UinputPath, 64, "/dev/uinput");
             p.settings.CustomPathFlags = 0x2;
         }},
        // Later options override earlier ones.
        {{"-D", "-d", "3"},
         [](Parsed& p) {
             // Only the bits are replaced by the later -d; the position 0 and the force flag set
             // by -D stay.
             p.bits = 3;
             p.position = 0;
             p.settings.bForce = 1;
         }},
        {{"-d", "3", "-D"},
         [](Parsed& p) {
             p.bits = 0xFFFFF;
             p.position = 0;
             p.settings.bForce = 1;
         }},
        {{"-p", "0", "-E"},
         [](Parsed& p) {
             p.bits = 0xFFFF;
             p.position = 1;
             p.settings.bForce = 1;
         }},
        {{"-r", "/a", "-r", "/b"},
         [](Parsed& p) {
             // A repeated -r overwrites slot 0 and does not move on to the next slot.
             snprintf(p.settings.CustomSerialPath[0], 64, "/b");
             p.settings.CustomPathFlags = 0x1;
         }},
        // Ignored: -z with its argument, unknown letters, a missing argument.
        {{"-z", "anything", "-x", "-q"}, [](Parsed&) {}},
        {{"-d"}, [](Parsed&) {}},
    };
    for (const OptionCase& c : cases) {
        // Built anew for each case, because expect changes it in place.
        Parsed want = Parse({});
        c.expect(want);
        ExpectSame(want, Parse(c.args), Joined(c.args));
    }
}

// Up to 255 characters a path option is taken whole; a longer one is refused
// whole and leaves the setting (and its flag) as it was.
TEST(CommandLineTest, PathOptionsAreTakenWholeUpTo255Characters) {
    const struct {
        size_t length;
        bool taken;
    } cases[] = {{100, true}, {255, true}, {256, false}, {300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The slash counts towards the length, hence the one fewer x.
        const std::string path = "/" + std::string(c.length - 1, 'x');
        Parsed p = Parse({"-r", path, "-u", path});
        // A refused path leaves the default text, and the flags below stay 0.
        EXPECT_EQ(c.taken ? path : "default", p.settings.CustomSerialPath[0]);
        EXPECT_EQ(c.taken ? path : "/dev/input/uinput", p.settings.UinputPath);
        EXPECT_EQ(c.taken ? 0x3 : 0, p.settings.CustomPathFlags);
    }
}

struct ActionCase {
    const char* name;
    uint8_t help, kill, force, version, versionFull;
    // The expected exit code, or -1 when the daemon should carry on.
    int status;
    const char* text;
};

const char kUsage[] =
    "YRVE MirvakD Daemon\n\nUsage: MirvakD [option]\nOptions:\n-v\t Show version\n"
    "-f\t Re-execute daemon MirvakD\n-k\t Kill current running MirvakD process if it exists\n"
    "-n\t Stay in the foreground (for init or systemd); log also to standard error\n"
    "-s DIR\t Keep settings, PID file, logs, status and tool pipes in DIR (default /data)\n\n";
const char kConflict[] = "\nError: The paramerers 'f' & 'k' can not be set at the same time!\n";
const char kVersion[] = "\n\t\tMirvak version: [2.5.6720.]\n\n";

// The table fixes the order of precedence: help comes first, then the clash of kill and force,
// then the version. So kill, force and version together print the error and give 1.
TEST(CommandLineTest, OptionActionsPrintTheirTextsAndEnd) {
    const ActionCase cases[] = {
        {"help", 1, 0, 0, 0, 0, 0, kUsage},
        {"help wins over everything", 1, 1, 1, 1, 1, 0, kUsage},
        {"kill and force", 0, 1, 1, 1, 0, 1, kConflict},
        {"version", 0, 0, 0, 1, 1, 0, kVersion},
        {"full version", 0, 0, 0, 0, 1, 0, kVersion},
        {"kill alone goes on", 0, 1, 0, 0, 0, -1, ""},
        {"force alone goes on", 0, 0, 1, 0, 0, -1, ""},
        {"nothing goes on", 0, 0, 0, 0, 0, -1, ""},
    };
    for (const ActionCase& c : cases) {
        // Zeroes the flags and everything else, so only the five set below decide the outcome.
        GlobalSettings settings{};
        settings.bHelp = c.help;
        settings.bKill = c.kill;
        settings.bForce = c.force;
        settings.bShowVersion = c.version;
        settings.bShowVersionFull = c.versionFull;
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(c.status, OptionExitStatus(settings, out)) << c.name;
        fclose(out);
        EXPECT_EQ(std::string(c.text), std::string(buffer, size)) << c.name;
        free(buffer);
    }
}

TEST(CommandLineTest, HandleOptionsEndsTheProcess) {
    GlobalSettings settings{};
    settings.bKill = 1;
    settings.bForce = 1;
    // gtest runs the call in a child process, so the exit with code 1 does not end the test
    // program.
    EXPECT_EXIT(HandleOptions(settings), ::testing::ExitedWithCode(1), "");
    // With kill left alone there is no clash, so the call must come back; if it exited, the test
    // program itself would end here.
    settings.bForce = 0;
    HandleOptions(settings);  // returns
}

}  // namespace
