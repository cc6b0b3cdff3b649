#include "daemon/PidFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"

namespace {

// One root for the whole program, whichever test reads it first.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

TEST(PidFileTest, FormatIsTheIdABlankAndZeroBytes) {
    // The explicit length of 10 keeps the zero bytes, at which a plain C string would stop. "1234"
    // takes four bytes and the blank one, leaving five zeros.
    const std::pair<pid_t, std::string> cases[] = {
        {1234, std::string("1234 \0\0\0\0\0", 10)},
        {1, std::string("1 \0\0\0\0\0\0\0\0", 10)},
        {4194304, std::string("4194304 \0\0", 10)},
    };
    for (const auto& c : cases) {
        char bytes[kPidFileSize];
        // Filled with a byte that no expected result contains, so a position the formatter leaves
        // unwritten shows up in the comparison.
        memset(bytes, 'x', sizeof(bytes));
        FormatPidFile(bytes, c.first);
        EXPECT_EQ(c.second, std::string(bytes, sizeof(bytes))) << c.first;
    }
}

TEST(PidFileTest, ParsesTheLeadingId) {
    // Leading blanks are skipped and reading stops at the first other character, so "5x" gives 5.
    // A negative number or one too large for the type gives 0, the same as no number at all;
    // 2147483647 is still accepted.
    const std::pair<const char*, pid_t> cases[] = {
        {"1234 ", 1234}, {"77", 77}, {"  42\n", 42},     {"5x", 5}, {"", 0},
        {"abc", 0},      {"-5", 0},  {"99999999999", 0}, {"0 ", 0}, {"2147483647", 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ParsePidText(c.first)) << c.first;
}

TEST(PidFileTest, RecognisesTheDaemonByTheStartOfItsName) {
    // Either word may carry the name, and the match is a case-sensitive prefix of six letters:
    // "Mirvak" is enough, "Mirva" is too short, and "xMirvakD" has it in the wrong place.
    struct Case {
        const char* first;
        const char* second;
        int result;
    };
    const Case cases[] = {
        {"Name:", "MirvakD", 1},  {"Name:", "MirvakDaemonX", 1}, {"Name:", "Mirvak", 1},
        {"MirvakD", "", 1},       {"Name:", "sleep", 0},         {"Name:", "Mirva", 0},
        {"Name:", "xMirvakD", 0}, {"Name:", "mirvakd", 0},       {"", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, IsDaemonStatusWords(c.first, c.second)) << c.first << " " << c.second;
}

// A child that names itself like the daemon (or not) and waits to be ended.
class NamedChild {
public:
    // The child must set its name itself, so the constructor waits on a pipe until that is done.
    // If the pipe or the fork fails, m_Pid is -1, which the tests check through Pid().
    explicit NamedChild(const char* name) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_Pid = fork();
        if (m_Pid == 0) {
            prctl(PR_SET_NAME, name, 0, 0, 0);
            close(ready[0]);
            if (write(ready[1], "r", 1) != 1)
                _exit(2);
            for (;;)
                pause();
        }
        // With the parent's write end closed, a child that dies early makes the read return 0
        // instead of blocking for good.
        close(ready[1]);
        char c;
        if (read(ready[0], &c, 1) != 1)  // the name is set once this arrives
            m_Pid = -1;
        close(ready[0]);
    }
    ~NamedChild() {
        // The guard matters because kill with -1 would signal every process this one is allowed to
        // signal.
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_Pid; }
    // True while the child runs (it is neither gone nor a zombie).
    bool Running() const {
        int status;
        // waitpid gives 0 only while the child is alive. The call that first sees the end also
        // reaps it, and later calls return -1, so the answer stays false.
        return m_Pid > 0 && waitpid(m_Pid, &status, WNOHANG) == 0;
    }
    // True when the child ends within a generous bound: a kill is delivered
    // asynchronously, so its end is awaited, through a pidfd where there is one.
    bool EndsWithin(int seconds) {
        // Kernels without this call return -1, and the loop below takes over: for 10 seconds, up
        // to 1000 rounds of 10 ms.
        int fd = static_cast<int>(syscall(SYS_pidfd_open, m_Pid, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, seconds * 1000);
            close(fd);
            return !Running();
        }
        for (int i = 0; i < seconds * 100 && Running(); ++i)
            poll(nullptr, 0, 10);
        return !Running();
    }

private:
    pid_t m_Pid = -1;
};

TEST(PidFileTest, IsDaemonProcessReadsTheLiveProcess) {
    LogCapture log;
    NamedChild daemonLike("MirvakD");
    NamedChild other("sleeper");
    ASSERT_GT(daemonLike.Pid(), 0);
    ASSERT_GT(other.Pid(), 0);
    EXPECT_EQ(1, IsDaemonProcess(daemonLike.Pid()));
    EXPECT_EQ(0, IsDaemonProcess(other.Pid()));
    EXPECT_FALSE(LogCapture::Has("Check Process Name failed"));
    // This number lies above the highest process ID Linux hands out, so there is no status to
    // read: the answer is 0 and the failure is logged.
    EXPECT_EQ(0, IsDaemonProcess(0x7ffffff0));
    EXPECT_TRUE(LogCapture::Has("Check Process Name failed"));
}

// /data/TouchPID under the unit root.
std::string g_PidHostPath;

class OlderInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        fakeroot::MakeDir("/data");
        g_PidHostPath = fakeroot::Host(kPidFilePath);
        unlink(g_PidHostPath.c_str());
    }
    void TearDown() override {
        // The claim is held by this process and would last into the next test, so it is released
        // before the file is removed.
        ReleasePidFile();
        unlink(g_PidHostPath.c_str());
    }
    void WritePid(pid_t pid) {
        char bytes[kPidFileSize];
        FormatPidFile(bytes, pid);
        WriteRaw(std::string(bytes, sizeof(bytes)));
    }
    void WriteRaw(const std::string& bytes) {
        // Truncation keeps a shorter text, such as the 7 bytes of "garbage", from being followed
        // by the rest of an earlier 10-byte entry.
        int fd = open(g_PidHostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
    }
    GlobalSettings Flags(uint8_t force, uint8_t killFlag) {
        GlobalSettings settings{};
        settings.bForce = force;
        settings.bKill = killFlag;
        return settings;
    }
};

TEST_F(OlderInstanceTest, WritesTenBytesNamingItself) {
    WritePidFile();
    struct stat st;
    ASSERT_EQ(0, stat(g_PidHostPath.c_str(), &st));
    EXPECT_EQ(10, st.st_size);
    char bytes[kPidFileSize];
    FormatPidFile(bytes, getpid());
    int fd = open(g_PidHostPath.c_str(), O_RDONLY);
    // Larger than the file should be, so a file that is too long gives a read count other than 10.
    char got[16];
    ASSERT_EQ(10, read(fd, got, sizeof(got)));
    close(fd);
    EXPECT_EQ(0, memcmp(bytes, got, 10));
}

TEST_F(OlderInstanceTest, GoesOnWhenNoInstanceIsNamed) {
    LogCapture log;
    GlobalSettings settings = Flags(0, 0);
    CheckOlderInstance(settings);  // no file
    EXPECT_TRUE(LogCapture::Has("File /data/TouchPID doesn't existed"));
    // The claim made and locked the file; drop it again to start without one.
    ReleasePidFile();
    ASSERT_EQ(0, unlink(g_PidHostPath.c_str()));

    // -k only ends: with no file it says that none runs and ends, and leaves
    // no file behind.
    settings.bKill = 1;
    EXPECT_EXIT(CheckOlderInstance(settings), ::testing::ExitedWithCode(0),
                "no MirvakD instance runs \\(there is no /data/TouchPID\\); nothing was ended");
    struct stat info;
    EXPECT_NE(0, lstat(g_PidHostPath.c_str(), &info));

    settings.bKill = 0;
    WritePid(getpid());  // a recycled ID naming ourselves
    CheckOlderInstance(settings);
    WriteRaw("garbage");
    CheckOlderInstance(settings);
    WriteRaw(std::string("0 \0\0\0\0\0\0\0\0", 10));
    CheckOlderInstance(settings);
    EXPECT_TRUE(LogCapture::Has("Current PID = " + std::to_string(getpid())));
}

TEST_F(OlderInstanceTest, KillWithoutALiveInstanceEndsQuietly) {
    NamedChild other("sleeper");
    WritePid(other.Pid());
    GlobalSettings settings = Flags(0, 1);
    // With the kill flag the caller ends with 0 even though the ID belongs to another program,
    // which is left running.
    EXPECT_EXIT(CheckOlderInstance(settings), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(other.Running());
}

TEST_F(OlderInstanceTest, YieldsToAnOlderDaemon) {
    NamedChild older("MirvakD");
    WritePid(older.Pid());
    GlobalSettings settings = Flags(0, 0);
    // Exiting runs no destructors of local objects, so the death test's process does not kill the
    // child through its own copy of older.
    EXPECT_EXIT(CheckOlderInstance(settings), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(older.Running());
}

TEST_F(OlderInstanceTest, KillEndsTheOlderDaemonAndItself) {
    NamedChild older("MirvakD");
    WritePid(older.Pid());
    GlobalSettings settings = Flags(0, 1);
    EXPECT_EXIT(CheckOlderInstance(settings), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(older.EndsWithin(10));
}

TEST_F(OlderInstanceTest, ForceEndsTheOlderDaemonAndGoesOn) {
    LogCapture log;
    NamedChild older("MirvakD");
    WritePid(older.Pid());
    GlobalSettings settings = Flags(1, 0);
    // Called directly, since force must return to the caller.
    CheckOlderInstance(settings);
    EXPECT_TRUE(older.EndsWithin(10));
    EXPECT_TRUE(LogCapture::Has("Another daemon pid(" + std::to_string(older.Pid()) + ") is running"));
    EXPECT_TRUE(LogCapture::Has("Daemon pid(" + std::to_string(older.Pid()) +
                                ") was killed, keep executing new driver with pid(" +
                                std::to_string(getpid()) + ")"));
}

TEST_F(OlderInstanceTest, ForceLeavesAnotherProgramAlone) {
    NamedChild other("sleeper");
    WritePid(other.Pid());
    GlobalSettings settings = Flags(1, 0);
    // Force alone does not end a process: the name behind the ID has to match as well.
    CheckOlderInstance(settings);
    EXPECT_TRUE(other.Running());
}

}  // namespace
