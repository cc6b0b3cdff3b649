// The device-block routine on real files under a temporary root: generation,
// attaching an address, inserting blocks, and that the settings file is
// never lost, half written or written through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ParamDefaults.h"
#include "base/DebugLog.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "config/DeviceBlocks.h"

namespace {

// The platform reads MIRVAK_ROOT once; make the root before anything asks.
const bool kRootMade = (fakeroot::Root(), true);

// Paths here are logical ones, as the routine and the fakeroot helpers take them. Direct system
// calls such as symlink and lstat need the real path, which fakeroot::Host gives.
const std::string kIni = "/data/MirvakA.ini";
const std::string kTmp = "/data/MirvakA.tmp";

// One controller as the block routine sees it.
struct Controller {
    // The address is cut to 63 characters and its terminator, and the count must fit an int8_t;
    // the tests use 1, 2 and 10.
    explicit Controller(const char* address, int maxDevices) {
        snprintf(m_Address, sizeof(m_Address), "%s", address);
        m_Settings.MaxDeviceNums = static_cast<int8_t>(maxDevices);
    }
    // Runs the routine that the device object's constructor runs.
    void Start() {
        // Both results are put back first, so a second Start on the same object shows what that
        // run read and not what an earlier one left behind.
        m_Param = DefaultDevParam();
        m_Figure = -1;
        // The routine hands its results back through the pointers to m_Param and m_Figure, so the
        // tests read them from this object after the call.
        BlockOwner owner = {&m_Param, &m_Figure, m_Address, &m_Settings, 0, "/dev/hidraw0"};
        RunDeviceIniRoutine(owner);
    }
    DevParam m_Param = DefaultDevParam();
    // Stays -1 when the routine ends without a block for this controller.
    int8_t m_Figure = -1;
    char m_Address[64];
    GlobalSettings m_Settings{};
};

// Builds the expected bytes of a first start. With a device count of 1 the block writer leaves the
// Physical_Address line bare, and the attach tests search for that bare line.
std::string GeneratedFile() {
    char head[256];
    // The two debug globals are read at the time of the call, so this must run while they hold the
    // values the routine wrote.
    snprintf(head, sizeof(head),
             "[MirvakA.ini]\nDebugEnableBits\t\t%x\nShowDebugPosition\t%d\nDeviceNums\t\t1\nBaudRate\t\t0\n"
             "[String]\nSerialPath\t\tdefault\n\n",
             DebugEnableBits, ShowDebugPosition);
    return head + BlockText(DefaultDevParam(), 0, "NULL", 1) + "\n[EndOfFile]";
}

// The file with a new block for address in front of its end marker.
std::string WithBlock(const std::string& file, int figure, const char* address) {
    // The file must end in exactly this text with no newline after it, and may not be shorter:
    // size() is unsigned, so the subtraction would wrap and substr would throw.
    const std::string end = "\n[EndOfFile]";
    EXPECT_EQ(file.substr(file.size() - end.size()), end);
    // The count of 2 makes the writer put the address on its line, which a count of 1 would not.
    return file.substr(0, file.size() - end.size()) + BlockText(DefaultDevParam(), figure, address, 2) + end;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure leaves SetUp at once and skips the test body, so the removal of /data
        // below is not reached without an active test root.
        ASSERT_TRUE(kRootMade && fakeroot::Active()) << "MIRVAK_ROOT was read before the test root existed";
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
    }
    void TearDown() override {
        // The open handler and the step hook belong to the whole process. They are cleared here
        // because TearDown also runs after a failed assertion, and the next test would otherwise
        // inherit them.
        plat::SetOpenHandler(nullptr);
        SetRewriteStepHook(nullptr);
    }
    LogCapture m_Log;
};

TEST_F(SettingsFile, FirstStartGeneratesTheFileWithBlockZero) {
    Controller a("usb-A", 1);
    a.Start();
    EXPECT_EQ(fakeroot::ReadFile(kIni), GeneratedFile());
    EXPECT_EQ(a.m_Figure, 0);
    EXPECT_FALSE(fakeroot::Exists(kTmp));
    EXPECT_TRUE(LogCapture::Has("ini parameter file /data/MirvakA.ini doesn't exist."));
}

TEST_F(SettingsFile, EachControllerFindsOrGetsItsOwnBlock) {
    // A start with one device leaves block 0 without an address, which is the state the next
    // controller needs in order to claim it.
    Controller("usb-A", 1).Start();  // first start, one device
    const std::string generated = fakeroot::ReadFile(kIni);

    Controller a("usb-A", 2);
    a.Start();
    EXPECT_EQ(a.m_Figure, 0);
    std::string attached = generated;
    // 17 is the length of the bare line: 16 characters and the newline. The newline in the search
    // keeps it from matching a line that already holds an address.
    attached.replace(attached.find("Physical_Address\n"), 17, "Physical_Address\t\tusb-A\n");
    EXPECT_EQ(fakeroot::ReadFile(kIni), attached);
    EXPECT_TRUE(LogCapture::Has("Attach physical address [usb-A] with device figure [0]"));

    Controller b("usb-B", 2);
    b.Start();
    EXPECT_EQ(b.m_Figure, 1);
    const std::string withB = WithBlock(attached, 1, "usb-B");
    EXPECT_EQ(fakeroot::ReadFile(kIni), withB);

    Controller c("usb-C", 2);
    c.Start();
    EXPECT_EQ(c.m_Figure, 2);
    const std::string withC = WithBlock(withB, 2, "usb-C");
    EXPECT_EQ(fakeroot::ReadFile(kIni), withC);

    // Known controllers find their blocks again and read their own values.
    std::string edited = withC;
    size_t blockB = edited.find("[Device_No.1]");
    // The search starts at block 1, so block 0 keeps its 10. The 18 characters replaced are the 13
    // of the key, three tabs and the two digits.
    edited.replace(edited.find("SupportPoints\t\t\t10", blockB), 18, "SupportPoints\t\t\t4");
    fakeroot::WriteFile(kIni, edited);
    a.Start();
    b.Start();
    EXPECT_EQ(a.m_Figure, 0);
    EXPECT_EQ(a.m_Param.SupportPoints, 10);
    EXPECT_EQ(b.m_Figure, 1);
    EXPECT_EQ(b.m_Param.SupportPoints, 4);
    // A start that finds its own block must leave the file byte for byte as it was, hand edits
    // included.
    EXPECT_EQ(fakeroot::ReadFile(kIni), edited);
    EXPECT_FALSE(fakeroot::Exists(kTmp));
}

TEST_F(SettingsFile, InsertedBlockTakesTheLowestFreeNumber) {
    // Numbers 0 and 2 are taken, so the new block gets 1. Its text still goes in front of the end
    // marker, after block 2, so blocks need not stand in number order.
    const std::string file =
        "[MirvakA.ini]\nDeviceNums\t\t2\n[String]\n"
        "\n[Device_No.0]\nPhysical_Address\t\tusb-A\nSupportPoints\t\t\t10\n[EndOfDevice]"
        "\n[Device_No.2]\nPhysical_Address\t\tusb-C\nSupportPoints\t\t\t10\n[EndOfDevice]"
        "\n[EndOfFile]";
    fakeroot::WriteFile(kIni, file);
    Controller d("usb-D", 2);
    d.Start();
    EXPECT_EQ(d.m_Figure, 1);
    EXPECT_EQ(fakeroot::ReadFile(kIni), WithBlock(file, 1, "usb-D"));
}

TEST_F(SettingsFile, WithAllTenNumbersUsedTheDefaultsStay) {
    std::string file = "[MirvakA.ini]\nDeviceNums\t\t10\n[String]\n";
    // Each block holds SupportPoints 3 where the default is 10, so a 10 after the start proves
    // that no block was read.
    for (int n = 0; n < 10; ++n)
        file += "\n[Device_No." + std::to_string(n) + "]\nPhysical_Address\t\tusb-" + std::to_string(n) +
                "\nSupportPoints\t\t\t3\n[EndOfDevice]";
    file += "\n[EndOfFile]";
    fakeroot::WriteFile(kIni, file);
    Controller x("usb-X", 10);
    x.Start();
    EXPECT_EQ(x.m_Figure, -1);
    EXPECT_EQ(x.m_Param.SupportPoints, 10);
    EXPECT_EQ(fakeroot::ReadFile(kIni), file);
    EXPECT_TRUE(LogCapture::Has("All ten device block numbers are in use"));
}

TEST_F(SettingsFile, FileWithoutItsMarkerKeepsTheDefaults) {
    const std::string file =
        "[Other.ini]\n[Device_No.0]\nPhysical_Address\nSupportPoints 3\n[EndOfDevice]\n[EndOfFile]";
    fakeroot::WriteFile(kIni, file);
    Controller a("usb-A", 2);
    a.Start();
    EXPECT_EQ(a.m_Param.SupportPoints, 10);
    EXPECT_EQ(fakeroot::ReadFile(kIni), file);
    EXPECT_TRUE(LogCapture::Has(" This is invalid .ini file: [Other.ini], set parameters to default."));
}

TEST_F(SettingsFile, LinksAreNeverFollowed) {
    const std::string victim = "precious\n";
    fakeroot::WriteFile("/data/victim", victim);

    // A link in place of the settings file is neither read nor replaced.
    ASSERT_EQ(symlink(fakeroot::Host("/data/victim").c_str(), fakeroot::Host(kIni).c_str()), 0);
    // The link leads to an existing file, so the failed open comes from the link itself and not
    // from a missing target.
    Controller a("usb-A", 2);
    a.Start();
    EXPECT_EQ(a.m_Param.SupportPoints, 10);
    EXPECT_TRUE(LogCapture::Has("Failed to open parameter file: /data/MirvakA.ini."));
    EXPECT_EQ(fakeroot::ReadFile("/data/victim"), victim);

    // A link left at the temp file's name is removed, not written through.
    unlink(fakeroot::Host(kIni).c_str());
    // This makes a regular file with a bare address line, so that the next start of a has to
    // rewrite it by way of the temp name where the link waits.
    Controller("usb-A", 1).Start();
    ASSERT_EQ(symlink(fakeroot::Host("/data/victim").c_str(), fakeroot::Host(kTmp).c_str()), 0);
    a.Start();
    EXPECT_EQ(a.m_Figure, 0);
    EXPECT_EQ(fakeroot::ReadFile("/data/victim"), victim);
    EXPECT_NE(fakeroot::ReadFile(kIni).find("Physical_Address\t\tusb-A\n"), std::string::npos);
    struct stat info;
    // lstat looks at the name itself; stat would follow a link and report its regular target.
    ASSERT_EQ(lstat(fakeroot::Host(kIni).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// Returns 0 to let an open go on as usual and 1 when it has answered the call itself. Only the
// temp name is refused, so the settings file can still be read.
int FailTempOpen(const char* logical, int, mode_t, int* result) {
    if (strcmp(logical, "/data/MirvakA.tmp") != 0)
        return 0;
    errno = EACCES;
    *result = -1;
    return 1;
}

TEST_F(SettingsFile, WithoutATempFileTheSettingsStayAsTheyWere) {
    Controller("usb-A", 1).Start();
    const std::string generated = fakeroot::ReadFile(kIni);
    plat::SetOpenHandler(FailTempOpen);

    Controller a("usb-A", 2);  // would attach
    a.Start();
    EXPECT_EQ(a.m_Figure, -1);
    EXPECT_TRUE(LogCapture::Has("Add physical address failed, use default setting"));

    std::string claimed = generated;
    // The attach failed, so the address is written in by hand. With no bare block left, usb-B has
    // to take the other path and insert one.
    claimed.replace(claimed.find("Physical_Address\n"), 17, "Physical_Address\t\tusb-A\n");
    fakeroot::WriteFile(kIni, claimed);
    Controller b("usb-B", 2);  // would insert
    b.Start();
    EXPECT_EQ(b.m_Figure, -1);
    EXPECT_EQ(fakeroot::ReadFile(kIni), claimed);
    EXPECT_TRUE(LogCapture::Has("Create temp param file failed, please modify param manually"));
}

// ---- crash safety: a child process dies at each step of a rewrite ----

int g_DieAtStep = -1;
// Runs in the forked child. Status 0 tells the parent that the wanted step was reached, while the
// child's own exit with 3 tells it that the step never came.
void DieAtStep(int step) {
    if (step == g_DieAtStep)
        _exit(0);  // no stdio flush, no clean-up: as if killed here
}

struct CrashCase {
    const char* name;
    std::string before;  // settings file before the rewrite
    const char* address;
};

TEST_F(SettingsFile, RewriteKilledAtAnyStepLeavesTheOldOrTheNewFile) {
    const std::string generated = GeneratedFile();
    std::string claimed = generated;
    claimed.replace(claimed.find("Physical_Address\n"), 17, "Physical_Address\t\tusb-A\n");
    // The file and the address together choose the path: the bare block lets usb-A attach, and the
    // block already claimed by usb-A forces an insert for usb-B.
    const CrashCase cases[] = {
        {"attach an address", generated, "usb-A"},
        {"insert a block", claimed, "usb-B"},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakeroot::WriteFile(kIni, c.before);
        // An undisturbed run gives the reference for the new file. It must differ from the old
        // one, or the checks below could not tell the two apart.
        Controller(c.address, 2).Start();
        const std::string after = fakeroot::ReadFile(kIni);
        ASSERT_NE(after, c.before);

        for (int step = 0; step < REWRITE_STEP_COUNT; ++step) {
            SCOPED_TRACE(step);
            fakeroot::WriteFile(kIni, c.before);
            // The child works on a copy of the memory, so its step and hook never reach the
            // parent, whose later start runs undisturbed.
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_DieAtStep = step;
                SetRewriteStepHook(DieAtStep);
                Controller(c.address, 2).Start();
                _exit(3);  // the step was never reached
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
            // The rename swaps the whole file in one go: a death at any step before
            // REWRITE_RENAMED must show the old text, and from that step on the new one.
            EXPECT_EQ(fakeroot::ReadFile(kIni), step < REWRITE_RENAMED ? c.before : after);

            // The next start finishes the job, whatever the crash left behind.
            Controller again(c.address, 2);
            // After an early death this start does the rewrite again, perhaps with a temp file in
            // its way; after a late one it finds its block and changes nothing.
            again.Start();
            EXPECT_EQ(fakeroot::ReadFile(kIni), after);
            EXPECT_NE(again.m_Figure, -1);
        }
    }
}

// Two processes rewrite the settings file at once: the daemon, and
// mirvakctl writing a calibration. Each writes a temp file of its own, so
// the rename of the one never puts the other's half-written file in place.
int g_Start[2] = {-1, -1};   // daemon to mirvakctl: the daemon's rewrite is under way
int g_AtHead[2] = {-1, -1};  // mirvakctl to the daemon: its head is written
int g_Go[2] = {-1, -1};      // daemon to mirvakctl: go on

void Signal(int (&ends)[2]) {
    const char byte = 1;
    (void)!write(ends[1], &byte, 1);
}
void Await(int (&ends)[2]) {
    char byte;
    (void)!read(ends[0], &byte, 1);
}

void CtlPausesAtHead(int step) {
    if (step == REWRITE_HEAD_WRITTEN) {
        Signal(g_AtHead);
        Await(g_Go);
    }
}

void DaemonPausesAtHead(int step) {
    if (step == REWRITE_HEAD_WRITTEN) {
        Signal(g_Start);
        Await(g_AtHead);
    }
}

TEST_F(SettingsFile, RewritesOfTwoProcessesAtOnceEachPutTheirWholeFileInPlace) {
    const std::string daemonText = "[MirvakA.ini]\nfrom the daemon\n[EndOfFile]\n";
    const std::string ctlText = "[MirvakA.ini]\nfrom mirvakctl calibrate\n[EndOfFile]\n";
    for (int* ends : {g_Start, g_AtHead, g_Go})
        ASSERT_EQ(0, pipe(ends));
    // mirvakctl starts its rewrite while the daemon's is under way and pauses
    // after its head.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Await(g_Start);
        SetSettingsTempPath(kCtlIniTmpPath);
        SetRewriteStepHook(CtlPausesAtHead);
        _exit(RewriteSettingsFile(ctlText.data(), ctlText.size(), ctlText.size(), nullptr, nullptr) == 0 ? 0
                                                                                                         : 1);
    }
    // The daemon's rewrite goes on once mirvakctl's head is written.
    SetRewriteStepHook(DaemonPausesAtHead);
    EXPECT_EQ(0,
              RewriteSettingsFile(daemonText.data(), daemonText.size(), daemonText.size(), nullptr, nullptr));
    SetRewriteStepHook(nullptr);
    EXPECT_EQ(daemonText, fakeroot::ReadFile(kIni)) << "the daemon's rename put another file in place";
    Signal(g_Go);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "mirvakctl's rewrite failed";
    EXPECT_EQ(ctlText, fakeroot::ReadFile(kIni));
    EXPECT_FALSE(fakeroot::Exists(kTmp));
    EXPECT_FALSE(fakeroot::Exists(kCtlIniTmpPath));
    for (int* ends : {g_Start, g_AtHead, g_Go}) {
        close(ends[0]);
        close(ends[1]);
    }
}

}  // namespace
