// "mirvakctl check" in process, on real files: the message lines and exit
// status of every case, the settings it lists as the daemon's, the default
// path under the root, and the files it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CheckCases.h"
#include "base/DebugLog.h"
#include "common/FakeRoot.h"
#include "config/DeviceBlocks.h"
#include "config/GlobalSettings.h"
#include "ctl/CtlMain.h"
#include "device/DeviceRules.h"

namespace {

// Each check test calls CtlMain in this process with temporary files in place of standard output
// and standard error, then compares the collected text and the exit status. The settings text is
// written to a new directory for each fixture test, or to /data/MirvakA.ini under the fake root
// when the command is run without a file name. One test lets GenerateSettingsFile write that
// default file and feeds it straight back to the checker, so writer and checker have to agree. The
// default file is shared by the tests that use it, so each removes it after the run.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

struct Output {
    int status;
    std::string out;
    std::string err;
};

// Rewinds first, because the command has left the position at the end of what it wrote. The stream
// is closed here, so a caller can read it only once.
std::string ReadStream(FILE* stream) {
    std::string text;
    rewind(stream);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), stream)) > 0)
        text.append(buffer, got);
    fclose(stream);
    return text;
}

// Takes the arguments by value: the program name goes in front, and CtlMain gets writable pointers
// into these copies, not into the caller's strings. The vector must not grow once the pointers are
// taken.
Output RunCtl(std::vector<std::string> args) {
    args.insert(args.begin(), "mirvakctl");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    // The closing null pointer follows the argv convention and is not counted: argc comes from
    // args, not from argv.
    argv.push_back(nullptr);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    Output result;
    result.status = CtlMain(static_cast<int>(args.size()), argv.data(), out, err);
    result.out = ReadStream(out);
    result.err = ReadStream(err);
    return result;
}

// The message lines: those that begin with the file name.
std::vector<std::string> Messages(const std::string& out, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Cuts the name, the colon and one space if there is one: "F:6: error: x" gives "6: error:
        // x", and "F: 0 errors, 0 warnings" gives "0 errors, 0 warnings". The summary line is
        // therefore among the messages. For a line that is just "F:", the index reaches the
        // string's terminating null, which may be read.
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            lines.push_back(line.substr(name.size() + 1 + (line[name.size() + 1] == ' ' ? 1 : 0)));
    }
    return lines;
}

class CheckCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/mirvakctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + m_Dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string Write(const std::string& text, const std::string& name = "MirvakA.ini") {
        std::string path = m_Dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed to the checker. A second call with the same name
        // replaces the earlier text, as the loops over cases rely on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string m_Dir;
};

TEST_F(CheckCommand, ReportsEveryCaseWithItsLinesAndStatus) {
    for (const checkcases::Case& c : checkcases::Cases()) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.text);
        Output result = RunCtl({"check", path});
        std::vector<std::string> messages = Messages(result.out, path);
        // The lambda runs only when the comparison fails, and prints the messages one to a line,
        // ready to be set against the expected ones.
        EXPECT_EQ(messages, c.messages) << [&] {
            std::string all;
            for (const std::string& m : messages)
                all += "  " + m + "\n";
            return all;
        }();
        EXPECT_EQ(result.status, c.status);
        // Findings about the file belong to standard output, so standard error stays empty even
        // for a file with errors.
        EXPECT_EQ(result.err, "");
    }
}

// What the daemon will use: its own stores, so a value it cuts shows cut.
TEST_F(CheckCommand, ListsTheValuesTheDaemonWillUse) {
    // Traced values: DeviceNums 300 and SupportPoints 300 both list as 44, because an eight-bit
    // store keeps 300 - 256 = 44. RightClickEnable 5 lists as 1, the key name BACK as its input
    // code 158, and 0x1c in decimal as 28.
    struct Listing {
        std::string text;
        std::vector<std::string> lines;
    } listings[] = {
        {checkcases::Head("BaudRate 19200\nDeviceNums 300\nUseDriverCalib 1\n") +
             checkcases::Block(0, "", "RightClickEnable 5\nSupportPoints 300\n",
                               "VKEY_3 BACK\nVKEY_4 0x1c\n") +
             checkcases::kEnd,
         {"  BaudRate             19200", "  DeviceNums           44", "  UseDriverCalib       1",
          "  SupportPoints        44", "  RightClickEnable     1", "  SendRawPoints        1",
          "  VKEY_3               158", "  VKEY_4               28"}},
        // A dropped pair leaves the default; -1 too.
        {checkcases::Head("ScanInterface x\nBaudRate -1\n") + checkcases::Block(0, "", "ResolX 1.5\n") +
             checkcases::kEnd,
         {"  ScanInterface        0", "  BaudRate             0", "  ResolX               -1"}},
        // Numeric keys after VKEYReportMod are not read.
        {checkcases::Head() + checkcases::Block(0, "usb-9", "", "EdgeLeft 90\n") + checkcases::kEnd,
         {"[Device_No.0] (line 9):", "  Physical_Address     usb-9", "  EdgeLeft             100"}},
        {"[MirvakA.ini]\nDebugEnableBits ff\n[String]\nUinputPath /dev/u\nSerialPath x\nDevPID 0020\n"
         "AccessGroup input\n[EndOfFile]",
         {"  DebugEnableBits      ff", "  UinputPath           /dev/u", "  SerialPath           x",
          "  DevPID               0020", "  AccessGroup          input"}},
    };
    for (const Listing& listing : listings) {
        std::string path = Write(listing.text);
        Output result = RunCtl({"check", path});
        // The newline on both sides makes this a whole-line match: "BaudRate             19200"
        // would not be found in a line that ends in 192000. The exit status is left out, as some
        // of these files hold values that are meant to be dropped.
        for (const std::string& line : listing.lines)
            EXPECT_NE(result.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << result.out;
    }
}

TEST_F(CheckCommand, ReadsTheDaemonsFileUnderTheRootByDefault) {
    fakeroot::MakeDir("/data");
    std::ofstream(fakeroot::Host("/data/MirvakA.ini"))
        << checkcases::Head("BaudRate 1\n") << checkcases::kEnd;
    Output result = RunCtl({"check"});
    fakeroot::Remove("/data/MirvakA.ini");
    EXPECT_EQ(result.status, 2);
    // The message names the path as the daemon knows it, /data/MirvakA.ini, not the host path the
    // file was written to.
    EXPECT_NE(result.out.find("/data/MirvakA.ini:6: error: BaudRate value 1 is not one the daemon accepts"),
              std::string::npos)
        << result.out;
}

// The file the daemon generates for its first controller is clean, with
// one controller and with several, and the listing shows its values.
TEST_F(CheckCommand, TheDaemonsGeneratedFileIsClean) {
    fakeroot::MakeDir("/data");
    struct Generated {
        int8_t deviceNums;
        int32_t baudRate;
        const char* address;
    } generated[] = {{1, 0, "usb-0000:00:14.0-1/input0"}, {2, 9600, "/dev/ttyS0"}, {10, 115200, "NULL"}};
    for (const Generated& g : generated) {
        GlobalSettings settings{};
        DevParam param{};
        SetDevParamDefaults(param, 0);
        settings.MaxDeviceNums = g.deviceNums;
        int8_t figure = -1;
        BlockOwner owner{&param, &figure, g.address, &settings, g.baudRate, "/dev/hidraw0"};
        // DebugEnableBits is a global of the whole process. It is held at 0 during generation, so
        // the file does not depend on the value it had before, and is put back afterwards.
        uint32_t bits = DebugEnableBits;
        DebugEnableBits = 0;
        fakeroot::Remove("/data/MirvakA.ini");
        ASSERT_EQ(GenerateSettingsFile(owner), 0);
        DebugEnableBits = bits;
        Output result = RunCtl({"check"});
        fakeroot::Remove("/data/MirvakA.ini");
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_NE(result.out.find("\n/data/MirvakA.ini: 0 errors, 0 warnings\n"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\n  BaudRate             " + std::to_string(g.baudRate) + "\n"),
                  std::string::npos)
            << result.out;
        // With DeviceNums 1 the listing shows "(none)" although an address was supplied; with 2 or
        // 10 it shows the address as given, even the literal text NULL.
        std::string address = g.deviceNums == 1 ? "(none)" : g.address;
        EXPECT_NE(result.out.find("\n  Physical_Address     " + address + "\n"), std::string::npos)
            << result.out;
    }
}

TEST_F(CheckCommand, RefusesWhatTheDaemonRefuses) {
    // The link's target is a valid file, so only the link itself can be the ground for refusing
    // it.
    std::string regular = Write(checkcases::Head() + checkcases::kEnd);
    std::string link = m_Dir + "/link.ini";
    ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
    // Nobody writes to this pipe, so a checker that opened it with a plain blocking read would
    // hang here instead of failing.
    std::string fifo = m_Dir + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The padding alone is 1048577 bytes, one more than 1 MiB. The separate name keeps the file
    // the link points to intact.
    std::string large =
        Write(checkcases::Head() + std::string((1 << 20) + 1, ' ') + checkcases::kEnd, "big.ini");
    struct Refusal {
        std::string path;
        std::string message;
    } refusals[] = {
        {link, ":0: error: cannot open the file: it is a symbolic link"},
        {fifo, ":0: error: not a regular file; the daemon refuses it"},
        {large, ":0: error: larger than 1 MiB; the daemon refuses it"},
        {m_Dir + "/missing.ini", ":0: error: cannot open the file: No such file or directory"},
    };
    for (const Refusal& refusal : refusals) {
        Output result = RunCtl({"check", refusal.path});
        EXPECT_EQ(result.status, 2) << refusal.path;
        EXPECT_EQ(result.out,
                  refusal.path + refusal.message + "\n" + refusal.path + ": 1 error, 0 warnings\n");
    }
}

TEST(CtlCommandLine, UsageAndStatuses) {
    struct Line {
        std::vector<std::string> args;
        int status;
        const char* errStart;  // "" when standard error stays empty
    } lines[] = {
        {{}, 2, "Usage: mirvakctl"},
        {{"frobnicate"}, 2, "mirvakctl: unknown command 'frobnicate'"},
        {{"check", "a", "b"}, 2, "mirvakctl check: one file at most"},
        {{"--help"}, 0, ""},
        {{"-V"}, 0, ""},
    };
    for (const Line& line : lines) {
        Output result = RunCtl(line.args);
        EXPECT_EQ(result.status, line.status);
        // This is a prefix test, and an empty prefix matches anything. The cases with "" therefore
        // need the exact comparison below.
        EXPECT_EQ(result.err.compare(0, strlen(line.errStart), line.errStart), 0) << result.err;
        if (!*line.errStart) {
            EXPECT_EQ(result.err, "");
        }
    }
}

}  // namespace
