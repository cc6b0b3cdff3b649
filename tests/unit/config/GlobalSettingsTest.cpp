/*
 * Checks how the global part of the settings file becomes a GlobalSettings record plus the globals
 * DebugEnableBits and ShowDebugPosition. Most cases pass a text through an in-memory file to
 * ReadGlobalSection and compare the result with changed defaults. ReadGlobalSettings is run on a
 * redirected open, and the parsers of words and numbers and the lookup of the access group are
 * tested on their own. Shell and open handlers, the log mask and the fake root are shared by the
 * whole program, so the tests put back what they change.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "config/AccessGroup.h"
#include "config/GlobalSection.h"
#include "config/GlobalSettings.h"
#include "config/WordReader.h"

namespace {

// One root for the whole program, whichever test reads it first.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

// Keeps LoadDefaultSettings from running its shell command.
int SwallowShell(const char*, int* result) {
    *result = 0;
    // 1 says that the handler has answered the call, with result as its outcome. RedirectIni
    // further down returns 0 for calls it does not take.
    return 1;
}

// The record and the two globals that the reader fills, compared as a whole,
// so that a pair landing in the wrong field shows up.
struct Snapshot {
    GlobalSettings settings;
    uint32_t bits;
    uint8_t position;
};

// Compares field by field, so that a failure names the field, and strings only up to their end:
// what lies behind the null of a buffer does not matter.
void ExpectSame(const Snapshot& want, const Snapshot& got, const char* name) {
    const GlobalSettings& w = want.settings;
    const GlobalSettings& g = got.settings;
    SCOPED_TRACE(name);
    EXPECT_EQ(want.bits, got.bits);
    EXPECT_EQ(want.position, got.position);
    EXPECT_STREQ(w.UinputPath, g.UinputPath);
    for (int i = 0; i < kCustomSerialSlots; ++i)
        EXPECT_STREQ(w.CustomSerialPath[i], g.CustomSerialPath[i]) << "serial slot " << i;
    for (int i = 0; i < kDevPidSlots; ++i)
        EXPECT_STREQ(w.DevPID[i], g.DevPID[i]) << "pid slot " << i;
    EXPECT_EQ(w.CustomPathFlags, g.CustomPathFlags);
    EXPECT_EQ(w.BaudRate, g.BaudRate);
    EXPECT_EQ(w.DeviceBaudRate, g.DeviceBaudRate);
    EXPECT_EQ(w.EngineParam, g.EngineParam);
    EXPECT_EQ(w.bUnverifiedDevice, g.bUnverifiedDevice);
    EXPECT_EQ(w.MaxDeviceNums, g.MaxDeviceNums);
    EXPECT_EQ(w.DefaultIAPType, g.DefaultIAPType);
    EXPECT_EQ(w.ScanInterface, g.ScanInterface);
    EXPECT_EQ(w.UseDriverCalib, g.UseDriverCalib);
    EXPECT_EQ(w.SkipFirstByte, g.SkipFirstByte);
    EXPECT_EQ(w.ShiftByteBothEnd, g.ShiftByteBothEnd);
    EXPECT_EQ(w.RxThreadPriority, g.RxThreadPriority);
    EXPECT_STREQ(w.AccessGroup, g.AccessGroup);
    // The group number is compared too, since it is obtained through AccessGidOf and not read from
    // the AccessGroup text.
    EXPECT_EQ(AccessGidOf(w), AccessGidOf(g));
    // No text read here may switch on one of these five flags. Their OR is 0 only if each of them
    // is 0.
    EXPECT_EQ(0, g.bKill | g.bShowVersion | g.bShowVersionFull | g.bForce | g.bHelp);
}

// Base of the tests that load default settings. The shell handler is a process-wide hook, so it is
// set before each test and taken out again afterwards.
class GlobalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetShellHandler(SwallowShell); }
    void TearDown() override { plat::SetShellHandler(nullptr); }

    // LoadDefaultSettings also resets the two globals, so they are copied after that call and not
    // before it.
    Snapshot Defaults() {
        Snapshot s;
        LoadDefaultSettings(s.settings);
        s.bits = DebugEnableBits;
        s.position = ShowDebugPosition;
        return s;
    }

    // Reads text as if it were the settings file, on top of fresh defaults, and returns the
    // outcome. The globals are put back to 1 before it returns.
    Snapshot Read(const std::string& text) {
        Snapshot s = Defaults();
        // fmemopen wants a non-const pointer, but a stream opened with "r" does not write to it.
        // The stream uses the characters of text itself, which therefore has to outlive it.
        FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        EXPECT_NE(nullptr, file);
        // A failed EXPECT does not leave the function, so a null file has to be kept from the
        // calls below.
        if (file) {
            ReadGlobalSection(file, s.settings);
            fclose(file);
        }
        // The copies must be taken before the globals are reset, or the snapshot would lose what
        // the file had set.
        s.bits = DebugEnableBits;
        s.position = ShowDebugPosition;
        // Later tests must not inherit the mask or the mode of a file.
        DebugEnableBits = 1;
        ShowDebugPosition = 1;
        return s;
    }
};

// The table of file cases builds its expected records from these defaults, so a wrong default
// would go unnoticed there and has to be checked by value here.
TEST_F(GlobalSettingsTest, DefaultsAreSet) {
    Snapshot s = Defaults();
    EXPECT_EQ(1u, s.bits);
    EXPECT_EQ(1, s.position);
    EXPECT_STREQ("/dev/input/uinput", s.settings.UinputPath);
    for (const auto& path : s.settings.CustomSerialPath)
        EXPECT_STREQ("default", path);
    for (const auto& pid : s.settings.DevPID)
        EXPECT_STREQ("NULL", pid);
    EXPECT_EQ(1, s.settings.MaxDeviceNums);
    EXPECT_EQ(1, s.settings.DefaultIAPType);
    EXPECT_EQ(0, s.settings.EngineParam);
    EXPECT_EQ(0, s.settings.ScanInterface);
    EXPECT_EQ(0, s.settings.CustomPathFlags);
    EXPECT_EQ(50, s.settings.RxThreadPriority);
    EXPECT_EQ(0, s.settings.BaudRate);
    EXPECT_EQ(0, s.settings.UseDriverCalib);
    EXPECT_EQ(0, s.settings.SkipFirstByte);
    EXPECT_EQ(0, s.settings.ShiftByteBothEnd);
    EXPECT_STREQ("", s.settings.AccessGroup);
}

// A text and the change it should make to the defaults. Fields that expect does not touch must
// keep their default, so a pair that lands in the wrong field fails the case.
struct FileCase {
    const char* name;
    const char* text;
    void (*expect)(Snapshot&);  // turns the defaults into the expected result
};

// Covers the marker word, the integer pairs up to [String], the string pairs behind it, and the
// places where these parts can end early. Numbers are cut or kept by field: DeviceNums 300 leaves
// 300 - 256 = 44 in its 8 bits, while BaudRate takes 19200 whole.
const FileCase kFileCases[] = {
    {"only the marker", "[MirvakA.ini]", [](Snapshot&) {}},
    {"not the marker", "[Other.ini]\nDebugEnableBits 3\n[String]\nUinputPath /dev/u\n", [](Snapshot&) {}},
    {"empty file", "", [](Snapshot&) {}},
    {"typical file",
     "[MirvakA.ini]\nDebugEnableBits\t\t7\nShowDebugPosition\t0\nDeviceNums\t\t2\nBaudRate\t\t9600\n"
     "EngineParam 12\nSkipFirstByte 1\nShiftByteBothEnd 1\nScanInterface 2\n[String]\n"
     "SerialPath\t\tdefault\nUinputPath /dev/uinput\n[EndOfFile]\n",
     [](Snapshot& s) {
         s.bits = 7;
         s.position = 0;
         s.settings.MaxDeviceNums = 2;
         s.settings.BaudRate = 9600;
         s.settings.EngineParam = 12;
         s.settings.SkipFirstByte = 1;
         s.settings.ShiftByteBothEnd = 1;
         s.settings.ScanInterface = 2;
         snprintf(s.settings.UinputPath, 64, "/dev/uinput");
         // Bit 0x2 stands for a uinput path from the file and bit 0x1 for a serial path. The
         // serial path in this text is the word default, so 0x1 stays clear.
         s.settings.CustomPathFlags = 0x2;
     }},
    {"any spacing, line breaks carry no meaning",
     "[MirvakA.ini] DebugEnableBits\n1f BaudRate\n\n 19200 [String]",
     [](Snapshot& s) {
         // DebugEnableBits is read as hexadecimal, so 1f is 31, while BaudRate in the same section
         // is decimal.
         s.bits = 0x1f;
         s.settings.BaudRate = 19200;
     }},
    {"a default serial path takes no slot",
     "[MirvakA.ini]\nDebugEnableBits 1\n[String]\nSerialPath default\nSerialPath /dev/ttyUSB0\n[EndOfFile]",
     [](Snapshot& s) {
         // The path after the word default goes into slot 0, not slot 1.
         snprintf(s.settings.CustomSerialPath[0], 64, "/dev/ttyUSB0");
         s.settings.CustomPathFlags = 0x1;
     }},
    {"keys containing SerialPath fill slots in order",
     "[MirvakA.ini]\nDebugEnableBits 1\n[String]\nSerialPath0 /dev/ttyS4\nMySerialPath /dev/ttyS5\n",
     [](Snapshot& s) {
         // The key only has to contain SerialPath; slots are given by order of appearance, and the
         // 0 in SerialPath0 plays no part.
         snprintf(s.settings.CustomSerialPath[0], 64, "/dev/ttyS4");
         snprintf(s.settings.CustomSerialPath[1], 64, "/dev/ttyS5");
         // One bit for serial paths, however many slots are filled.
         s.settings.CustomPathFlags = 0x1;
     }},
    {"at most five serial paths",
     "[MirvakA.ini] DebugEnableBits 1 [String] SerialPath /a SerialPath /b SerialPath /c SerialPath /d "
     "SerialPath /e SerialPath /f UinputPath /u",
     [](Snapshot& s) {
         // The sixth path is dropped without disturbing the five stored ones, and the UinputPath
         // behind it is still read.
         const char* paths[] = {"/a", "/b", "/c", "/d", "/e"};
         for (int i = 0; i < 5; ++i)
             snprintf(s.settings.CustomSerialPath[i], 64, "%s", paths[i]);
         snprintf(s.settings.UinputPath, 64, "/u");
         s.settings.CustomPathFlags = 0x3;
     }},
    {"the access group is a string key; default sets none",
     "[MirvakA.ini] DebugEnableBits 1 [String] AccessGroup default AccessGroup input",
     [](Snapshot& s) { snprintf(s.settings.AccessGroup, 64, "input"); }},
    {"a later uinput path overrides", "[MirvakA.ini] DebugEnableBits 1 [String] UinputPath /a UinputPath /b",
     [](Snapshot& s) {
         // There is one uinput path, so the second value replaces the first, unlike serial paths,
         // which take further slots.
         snprintf(s.settings.UinputPath, 64, "/b");
         s.settings.CustomPathFlags = 0x2;
     }},
    {"DevPID of four characters accepted, five rejected",
     "[MirvakA.ini] DebugEnableBits 1 [String] DevPID 00001 DevPID 0001 MyDevPID2 a1b2",
     [](Snapshot& s) {
         // The field holds four characters and the null. The five characters of 00001 are not cut
         // to fit but refused, and they use up no slot: 0001 goes into slot 0.
         snprintf(s.settings.DevPID[0], 5, "0001");
         snprintf(s.settings.DevPID[1], 5, "a1b2");
     }},
    {"at most ten product IDs",
     "[MirvakA.ini] DebugEnableBits 1 [String] DevPID 1 DevPID 2 DevPID 3 DevPID 4 DevPID 5 DevPID 6 "
     "DevPID 7 DevPID 8 DevPID 9 DevPID 10 DevPID 11",
     [](Snapshot& s) {
         // The eleventh ID finds no free slot and is dropped; the tenth shows that an ID may have
         // fewer than four characters.
         for (int i = 0; i < 10; ++i)
             snprintf(s.settings.DevPID[i], 5, "%d", i + 1);
     }},
    {"DeviceNums keeps its low 8 bits", "[MirvakA.ini] DebugEnableBits 1 DeviceNums 300 [String]",
     [](Snapshot& s) { s.settings.MaxDeviceNums = 44; }},
    {"DeviceNums may be negative", "[MirvakA.ini] DebugEnableBits 1 DeviceNums -2 [String]",
     [](Snapshot& s) { s.settings.MaxDeviceNums = -2; }},
    {"flags store 1 for any value but 0",
     "[MirvakA.ini] DebugEnableBits 1 UseDriverCalib 5 SkipFirstByte 0 ShiftByteBothEnd -7 [String]",
     [](Snapshot& s) {
         // 5 and -7 both become 1; the SkipFirstByte 0 in between stays 0 and so needs no line
         // here.
         s.settings.UseDriverCalib = 1;
         s.settings.ShiftByteBothEnd = 1;
     }},
    {"RxThreadPriority takes 0 to 99",
     "[MirvakA.ini] DebugEnableBits 1 RxThreadPriority 0 BaudRate 1200 RxThreadPriority 99 [String]",
     [](Snapshot& s) {
         // Both ends of the range are accepted, and of two lines for the same key the later one
         // holds.
         s.settings.RxThreadPriority = 99;
         s.settings.BaudRate = 1200;
     }},
    {"RxThreadPriority 0 keeps the normal policy",
     "[MirvakA.ini] DebugEnableBits 1 RxThreadPriority 0 [String]",
     [](Snapshot& s) { s.settings.RxThreadPriority = 0; }},
    {"RxThreadPriority out of range is stored as read",
     "[MirvakA.ini] DebugEnableBits 1 RxThreadPriority 20 RxThreadPriority 100 [String]",
     [](Snapshot& s) { s.settings.RxThreadPriority = 100; }},
    {"a -1 value is dropped", "[MirvakA.ini] DebugEnableBits 1 ScanInterface -1 BaudRate -1 [String]",
     [](Snapshot&) {}},
    {"DebugEnableBits later in the section has no effect",
     "[MirvakA.ini] DebugEnableBits 4 ShowDebugPosition 2 DebugEnableBits 3 [String]",
     [](Snapshot& s) {
         // The mask is taken from the first pair behind the marker alone, so it stays 4 and the
         // later 3 is ignored. ShowDebugPosition is an ordinary pair.
         s.bits = 4;
         s.position = 2;
     }},
    {"a first pair that is not DebugEnableBits is dropped",
     "[MirvakA.ini] ShowDebugPosition 2 BaudRate 300 [String]",
     [](Snapshot& s) { s.settings.BaudRate = 300; }},
    {"ffffffff sets all 32 bits", "[MirvakA.ini] DebugEnableBits ffffffff [String]",
     [](Snapshot& s) { s.bits = 0xFFFFFFFFu; }},
    {"a number word that is not a number drops its pair only",
     "[MirvakA.ini] DebugEnableBits 3 BaudRate fast ScanInterface 2 DeviceNums 4x EngineParam 9 [String]",
     [](Snapshot& s) {
         // The words fast and 4x each cost one pair. The key and the value are consumed together,
         // so the reader does not mistake the next key for a value.
         s.bits = 3;
         s.settings.ScanInterface = 2;
         s.settings.EngineParam = 9;
     }},
    {"a first value that is not hexadecimal is dropped",
     "[MirvakA.ini] DebugEnableBits xyz BaudRate 4800 [String]",
     [](Snapshot& s) { s.settings.BaudRate = 4800; }},
    {"a number beyond 32 bits is not a number",
     "[MirvakA.ini] DebugEnableBits 1 BaudRate 99999999999 [String]", [](Snapshot&) {}},
    {"no integer pairs at all", "[MirvakA.ini] [String] SerialPath /dev/ttyS3",
     [](Snapshot& s) {
         // The integer section may be empty: [String] right after the marker starts the string
         // pairs.
         snprintf(s.settings.CustomSerialPath[0], 64, "/dev/ttyS3");
         s.settings.CustomPathFlags = 0x1;
     }},
    {"the string section ends at a device block",
     "[MirvakA.ini] DebugEnableBits 1 [String] UinputPath /a [Device_No.1] UinputPath /b [EndOfDevice]",
     [](Snapshot& s) {
         // The UinputPath /b inside the device block must not replace /a, as device blocks do not
         // belong to the global part.
         snprintf(s.settings.UinputPath, 64, "/a");
         s.settings.CustomPathFlags = 0x2;
     }},
    {"the file ends inside the integer section", "[MirvakA.ini] DebugEnableBits 5 BaudRate 1200 DeviceNums",
     [](Snapshot& s) {
         // The last key has no value behind it and is dropped; the pairs before it keep their
         // effect.
         s.bits = 5;
         s.settings.BaudRate = 1200;
     }},
    {"a missing value in front of [String] keeps the string section",
     "[MirvakA.ini] DebugEnableBits 1 BaudRate [String] SerialPath /dev/ttyS6 UinputPath /u DevPID 0002",
     [](Snapshot& s) {
         // [String] stands where the value of BaudRate should be. It has to be recognised as the
         // section header all the same, or the pairs behind it would be lost.
         snprintf(s.settings.CustomSerialPath[0], 64, "/dev/ttyS6");
         snprintf(s.settings.UinputPath, 64, "/u");
         snprintf(s.settings.DevPID[0], 5, "0002");
         s.settings.CustomPathFlags = 0x3;
     }},
    {"a missing first value in front of [String]", "[MirvakA.ini] DebugEnableBits [String] UinputPath /u",
     [](Snapshot& s) {
         // The same holds for the very first pair, which is read apart from the others: the mask
         // keeps its default and the string section still starts.
         snprintf(s.settings.UinputPath, 64, "/u");
         s.settings.CustomPathFlags = 0x2;
     }},
    {"a missing value in front of a block header ends the string section",
     "[MirvakA.ini] DebugEnableBits 1 [String] SerialPath /dev/ttyS6 UinputPath [Device_No.0] "
     "Physical_Address DevPID 0002 [EndOfDevice] [EndOfFile]",
     [](Snapshot& s) {
         // The header is not stored as the uinput path, and the DevPID inside the block is not
         // read, so one serial path is the whole outcome.
         snprintf(s.settings.CustomSerialPath[0], 64, "/dev/ttyS6");
         s.settings.CustomPathFlags = 0x1;
     }},
    {"a block header in the integer section ends the global part",
     "[MirvakA.ini] DebugEnableBits 1 BaudRate 300 [Device_No.0] Physical_Address UinputPath /u [EndOfFile]",
     [](Snapshot& s) { s.settings.BaudRate = 300; }},
    {"unknown keys are ignored in both sections",
     "[MirvakA.ini] DebugEnableBits 1 Volume 3 [String] Colour red UinputPath /u",
     [](Snapshot& s) {
         // Volume and Colour are skipped together with their values, and the pair after Colour is
         // still taken.
         snprintf(s.settings.UinputPath, 64, "/u");
         s.settings.CustomPathFlags = 0x2;
     }},
};

// Each case builds the expected record from the defaults and reads the text on its own, so an
// entry can be added or moved without affecting the others.
TEST_F(GlobalSettingsTest, ReadsTheGlobalSection) {
    LogCapture log;
    for (const FileCase& c : kFileCases) {
        Snapshot want = Defaults();
        c.expect(want);
        Snapshot got = Read(c.text);
        ExpectSame(want, got, c.name);
    }
}

// Looks at the log alone; the records for such IDs are compared in the table. Device[0] in the
// second message shows that the refused ID has not moved the index.
TEST_F(GlobalSettingsTest, LogsProductIdsAndTheirRejection) {
    LogCapture log;
    Read("[MirvakA.ini] DebugEnableBits 1 [String] DevPID 00001 DevPID 0001");
    EXPECT_TRUE(LogCapture::Has("The PID [00001] is an incorrect form. As a result, skip this PID."));
    EXPECT_TRUE(LogCapture::Has("Device[0] PID [0001] was set to add to module."));
}

// The record keeps the value as read, as the table shows for 100, while the log tells which
// priority applies: 140 is brought down to 99 and -3 up to 0.
TEST_F(GlobalSettingsTest, LogsAPriorityOutOfRange) {
    LogCapture log;
    Read("[MirvakA.ini] DebugEnableBits 1 RxThreadPriority 140 RxThreadPriority -3 [String]");
    EXPECT_TRUE(LogCapture::Has("RxThreadPriority 140 is not in 0..99; the receive loops run at 99."));
    EXPECT_TRUE(LogCapture::Has("RxThreadPriority -3 is not in 0..99; the receive loops run at 0."));
}

// The marker counts only with its brackets. The word found instead is quoted in the log.
TEST_F(GlobalSettingsTest, NamesTheWordThatIsNotTheMarker) {
    LogCapture log;
    Read("MirvakA.ini DebugEnableBits 3");
    EXPECT_TRUE(LogCapture::Has("Found invalid .ini file: MirvakA.ini, set to default."));
}

// A path is taken whole up to 255 characters; a longer one is dropped whole
// with an entry that says so, and the pairs after it are read on.
TEST_F(GlobalSettingsTest, PathsUpTo255CharactersAreTakenWholeLongerOnesAreRefused) {
    // A path length in characters and whether a path of that length is accepted; 255 and 256 lie
    // on the two sides of the limit.
    struct PathCase {
        const char* name;
        size_t length;
        bool taken;
    } cases[] = {
        {"a stable serial name", 100, true},
        {"the longest path", 255, true},
        {"one character too many", 256, false},
        {"far too long", 300, false},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix has 18 characters, so length - 18 letters bring the path to exactly the
        // length under test.
        const std::string path = "/dev/serial/by-id/" + std::string(c.length - 18, 'p');
        LogCapture log;
        // The same path is given to both keys, and a short serial path comes last to show which
        // slot is the next free one.
        Snapshot got = Read("[MirvakA.ini] DebugEnableBits 1 [String] UinputPath " + path + " SerialPath " +
                            path + " SerialPath /dev/ttyS4");
        const std::string refusal = " is longer than 255 characters; it is not used";
        if (c.taken) {
            EXPECT_EQ(path, got.settings.UinputPath);
            EXPECT_EQ(path, got.settings.CustomSerialPath[0]);
            // The accepted long path has taken slot 0, so the short one follows in slot 1.
            EXPECT_STREQ("/dev/ttyS4", got.settings.CustomSerialPath[1]);
            EXPECT_EQ(0x3, got.settings.CustomPathFlags);
            EXPECT_FALSE(LogCapture::Has(refusal));
        } else {
            EXPECT_STREQ("/dev/input/uinput", got.settings.UinputPath);
            // A refused path takes no slot, so the short one gets slot 0. It is also the only one
            // that counts for the flags, which gives 0x1 without the uinput bit.
            EXPECT_STREQ("/dev/ttyS4", got.settings.CustomSerialPath[0]);
            EXPECT_STREQ("default", got.settings.CustomSerialPath[1]);
            EXPECT_EQ(0x1, got.settings.CustomPathFlags);
            // The entry quotes the first 48 characters of the path, which are the 18 of the prefix
            // and 30 letters, followed by dots.
            EXPECT_TRUE(LogCapture::Has("UinputPath value " + path.substr(0, 48) +
                                        "... in /data/MirvakA.ini" + refusal));
            EXPECT_TRUE(LogCapture::Has("SerialPath value " + path.substr(0, 48) +
                                        "... in /data/MirvakA.ini" + refusal));
        }
    }
}

// ReadGlobalSettings on the real path, answered through the open seam.
std::string g_IniHostPath;
// Stands in for open while the test below runs. An empty g_IniHostPath plays a missing file, any
// other value is the host file to open in place of the settings file.
int RedirectIni(const char* logical, int flags, mode_t mode, int* result) {
    // 0 leaves other paths to the normal open; without this check each file opened meanwhile would
    // turn into the settings file.
    if (strcmp(logical, kIniFilePath) != 0)
        return 0;
    if (g_IniHostPath.empty()) {
        // Set as a real open would set it when the file does not exist, together with the result
        // -1.
        errno = ENOENT;
        *result = -1;
    } else {
        *result = open(g_IniHostPath.c_str(), flags, mode);
    }
    return 1;
}

// First the file is missing, then it exists, with the same record used for both calls. A failed
// open must leave the defaults in the record, and the second call then changes DeviceNums from 1
// to 3.
TEST_F(GlobalSettingsTest, ReadsTheSettingsFileOrKeepsTheDefaults) {
    LogCapture log;
    plat::SetOpenHandler(RedirectIni);
    GlobalSettings settings;
    LoadDefaultSettings(settings);

    g_IniHostPath.clear();
    ReadGlobalSettings(settings);
    EXPECT_TRUE(LogCapture::Has("Failed to open the file: /data/MirvakA.ini, set parameter to default."));
    EXPECT_EQ(1, settings.MaxDeviceNums);

    // mkstemp writes the chosen name over the X characters, so this has to be an array that can be
    // changed and not a pointer to a literal.
    char path[] = "/tmp/mirvak-ini-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The mask in the text is the one LogCapture works with, so reading the file does not narrow
    // what is captured.
    const char text[] = "[MirvakA.ini]\nDebugEnableBits ffffffff\nDeviceNums 3\n[String]\n[EndOfFile]\n";
    // sizeof counts the null at the end of the literal, which must not get into the file.
    ASSERT_EQ(static_cast<ssize_t>(sizeof(text) - 1), write(fd, text, sizeof(text) - 1));
    close(fd);
    g_IniHostPath = path;
    ReadGlobalSettings(settings);
    EXPECT_TRUE(LogCapture::Has("File: read - /data/MirvakA.ini"));
    EXPECT_EQ(3, settings.MaxDeviceNums);

    // The handler is process-wide and would go on answering for the settings file in later tests.
    plat::SetOpenHandler(nullptr);
    unlink(path);
    // ReadGlobalSettings was called directly here and not through Read, so the mask that the file
    // has set is put back by hand.
    DebugEnableBits = 1;
}

// Slots that still hold the word default are left out of the printed list: slot 2 appears, slot 0
// does not.
TEST_F(GlobalSettingsTest, PrintsTheSettings) {
    LogCapture log;
    Snapshot s = Defaults();
    // Has to come after Defaults, which puts the mask back to 1 after LogCapture has opened it.
    DebugEnableBits = 0xFFFFFFFFu;  // LogCapture's mask, reset by Defaults()
    snprintf(s.settings.CustomSerialPath[2], 64, "/dev/ttyS2");
    // The field is printed as a signed 8-bit number, so 200 comes out as 200 - 256 = -56.
    s.settings.ScanInterface = 200;
    PrintGlobalSettings(s.settings);
    EXPECT_TRUE(LogCapture::Has("Daemon Version: [2.5.6720.]"));
    EXPECT_TRUE(LogCapture::Has("MaxDeviceNums[1], ScanInterface[-56], DeviceBaudRate[0]"));
    EXPECT_TRUE(LogCapture::Has("CustomSerialPath[2] = /dev/ttyS2"));
    EXPECT_FALSE(LogCapture::Has("CustomSerialPath[0]"));
    EXPECT_TRUE(LogCapture::Has("UinputPath = /dev/input/uinput"));
}

// What the two parsers make of the same word. A result of 0 means accepted and -1 refused; the
// number next to a -1 is a filler and is not compared.
struct NumberCase {
    const char* word;
    int hexResult;
    unsigned int hex;
    int decimalResult;
    int decimal;
};

// A word must be a number from its first to its last character. The hexadecimal parser refuses
// signs, the decimal one takes them. 100000000 has nine hexadecimal digits and passes 32 bits, but
// fits as a decimal; 2147483648 is one more than an int can hold.
TEST(NumberWordTest, AcceptsOnlyWholeNumbers) {
    const NumberCase cases[] = {
        {"0", 0, 0, 0, 0},
        {"10", 0, 0x10, 0, 10},
        {"-2", -1, 0, 0, -2},
        {"+7", -1, 0, 0, 7},
        {"ffffffff", 0, 0xFFFFFFFFu, -1, 0},
        {"100000000", -1, 0, 0, 100000000},
        {"2147483648", -1, 0, -1, 0},
        {"12abc", 0, 0x12abc, -1, 0},
        {"abc", 0, 0xabc, -1, 0},
        {"x1", -1, 0, -1, 0},
        {"-", -1, 0, -1, 0},
        {" 5", -1, 0, -1, 0},
    };
    for (const NumberCase& c : cases) {
        unsigned int hex = 0;
        int decimal = 0;
        EXPECT_EQ(c.hexResult, ParseHexWord(c.word, &hex)) << c.word;
        if (c.hexResult == 0) {
            EXPECT_EQ(c.hex, hex) << c.word;
        }
        EXPECT_EQ(c.decimalResult, ParseDecimalWord(c.word, &decimal)) << c.word;
        if (c.decimalResult == 0) {
            EXPECT_EQ(c.decimal, decimal) << c.word;
        }
    }
}

// Runs of white space count as one separator, with carriage return, vertical tab and form feed
// among them, so no empty words come out.
TEST(WordReaderTest, SplitsOnAnyWhiteSpaceAndCutsLongWords) {
    std::string text = " \t\nalpha\r\n\vbeta\f" + std::string(300, 'w') + "\tgamma";
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(nullptr, file);
    char word[kWordSize];
    std::string words[4];
    for (auto& w : words) {
        ASSERT_EQ(1, ReadWord(file, word));
        w = word;
    }
    EXPECT_EQ("alpha", words[0]);
    EXPECT_EQ("beta", words[1]);
    // The word is cut to what fits in front of the null, and the other characters are read and
    // dropped. Otherwise the fourth word would be a run of w and not gamma.
    EXPECT_EQ(std::string(kWordSize - 1, 'w'), words[2]);
    EXPECT_EQ("gamma", words[3]);
    EXPECT_EQ(0, ReadWord(file, word));
    // At the end of the file the buffer is emptied, so the previous word does not linger there.
    EXPECT_STREQ("", word);
    fclose(file);
}

}  // namespace

// The access group: a number, or a name looked up in the group file; an
// unknown name leaves the open modes in place and says so.
namespace {

// The AccessGroup text, the group number expected from it and the return code of the lookup. A gid
// of -1 stands for no group.
struct AccessGroupCase {
    const char* value;
    int32_t gid;
    int result;
};

class AccessGroupTest : public ::testing::TestWithParam<AccessGroupCase> {};

TEST_P(AccessGroupTest, ResolvesNamesAndNumbers) {
    // The test writes and removes /etc, so it must stop here if the fake root is not in use.
    ASSERT_TRUE(fakeroot::Active());
    fakeroot::MakeDir("/etc");
    // inputs stands in front of input, so a comparison by prefix would find 7 for input. The last
    // line has no newline and must still be found.
    fakeroot::WriteFile("/etc/group", "root:x:0:\ninputs:x:7:\ninput:x:1004:system,shell\nlast:x:42");
    LogCapture log;
    GlobalSettings settings;
    LoadDefaultSettings(settings);
    snprintf(settings.AccessGroup, sizeof(settings.AccessGroup), "%s", GetParam().value);
    EXPECT_EQ(GetParam().result, ResolveAccessGroup(settings));
    EXPECT_EQ(GetParam().gid, AccessGidOf(settings));
    // The message has to appear exactly when the lookup fails; an empty AccessGroup is no failure
    // and logs nothing of the kind.
    EXPECT_EQ(GetParam().result != 0, log.Has("is no known group"));
    // Each value runs as a test of its own and sets up the directory again.
    fakeroot::Remove("/etc");
}

// The text inp is only the beginning of a name and must not match. 99999999999 does not fit into
// 32 bits and is no name in the file either, so it is refused and not cut to a wrong group number.
INSTANTIATE_TEST_SUITE_P(Values, AccessGroupTest,
                         ::testing::Values(AccessGroupCase{"", -1, 0}, AccessGroupCase{"input", 1004, 0},
                                           AccessGroupCase{"inputs", 7, 0}, AccessGroupCase{"last", 42, 0},
                                           AccessGroupCase{"1004", 1004, 0}, AccessGroupCase{"inp", -1, -1},
                                           AccessGroupCase{"nobody-here", -1, -1},
                                           AccessGroupCase{"99999999999", -1, -1}));

}  // namespace
