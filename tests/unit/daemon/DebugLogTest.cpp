#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/DebugLog.h"
#include "base/LogFormat.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"

namespace {

// One root for the whole program, whichever test reads it first.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

// struct tm counts years from 1900 and months from 0, so May 2013 is stored as 113 and 4. The
// fields not set here stay zero.
struct tm At(int year, int month, int day, int hour, int minute, int second) {
    struct tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

// Formats one entry at a fixed time and checks that the returned length matches the text. A null
// errorText makes a plain entry and an empty one an error entry without a reason. The default of
// 42999 microseconds shows that milliseconds are cut and not rounded: the entry reads 042, not
// 043.
std::string Entry(uint32_t category, const char* message, const char* errorText, long microseconds = 42999) {
    char out[1024];
    size_t length =
        FormatLogEntry(out, sizeof(out), At(2013, 5, 7, 9, 5, 7), microseconds, category, message, errorText);
    EXPECT_EQ(strlen(out), length);
    return out;
}

TEST(LogFormatTest, EntryForms) {
    EXPECT_EQ("[09:05:07:042]-: <Main> hello 5\n", Entry(DBG_MAIN, "hello 5", nullptr));
    // A category without a tag: the blank that ends the prefix and the blank of the empty tag.
    EXPECT_EQ("[09:05:07:042]-:  key\n", Entry(DBG_EVENT, "key", nullptr));
    // 999 microseconds are less than one millisecond, so the field reads 000.
    EXPECT_EQ("[09:05:07:000]-: <Init> [E] open: No such file\n",
              Entry(DBG_INIT, "open", "No such file", 999));
    EXPECT_EQ("[09:05:07:042]-:  [E] x: y\n", Entry(DBG_VERIFY, "x", "y"));
    // An error entry without an error text.
    EXPECT_EQ("[09:05:07:042]-: <Pipe> [E] not a FIFO\n", Entry(DBG_PIPE, "not a FIFO", ""));
}

// The limit covers the message alone: of 700 characters 511 remain, and the prefix, the tag and
// the error text are still written in full around them.
TEST(LogFormatTest, MessagesAreCutAt511Characters) {
    std::string longMessage(700, 'm');
    std::string entry = Entry(DBG_MAIN, longMessage.c_str(), "err");
    EXPECT_EQ("[09:05:07:042]-: <Main> [E] " + std::string(511, 'm') + ": err\n", entry);

    // An output buffer too small for the entry still ends in a line end.
    char small[16];
    size_t length =
        FormatLogEntry(small, sizeof(small), At(2013, 5, 7, 9, 5, 7), 0, DBG_MAIN, "abc", nullptr);
    // Sixteen bytes hold 15 characters and the terminator, so the line end takes index 14, the
    // last place before it, and the next entry would still start on a new line.
    EXPECT_EQ(15u, length);
    EXPECT_EQ('\n', small[14]);
}

TEST(LogFormatTest, CategoryTags) {
    // EXPECT_STREQ tells a null pointer from an empty string, so a category without a tag must
    // give "" and may not give null. The two raw numbers at the end are held to the same rule.
    const std::pair<uint32_t, const char*> cases[] = {
        {DBG_MAIN, "<Main>"}, {DBG_INIT, "<Init>"}, {DBG_PARAM, "<Param>"},
        {DBG_EVENT, ""},      {DBG_APP, "<App>"},   {DBG_STORAGE, "<Storage>"},
        {DBG_PIPE, "<Pipe>"}, {DBG_SHM, "<Shm>"},   {DBG_THREAD, "<Thread>"},
        {DBG_CMD, ""},        {DBG_BEEP, "<Beep>"}, {DBG_VKEY, ""},
        {DBG_SCAN, "<Scan>"}, {DBG_EEPROM, ""},     {DBG_HOOK, ""},
        {DBG_DATA, "<Data>"}, {DBG_PORT, "<Port>"}, {DBG_VERIFY, ""},
        {0x80, ""},           {0x80000000u, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.second, LogTagText(c.first)) << std::hex << c.first;
}

TEST(LogFormatTest, FileNameHasNoLeadingZeros) {
    char name[128];
    ASSERT_EQ(0, FormatLogFileName(name, sizeof(name), At(2013, 5, 7, 9, 0, 0)));
    EXPECT_STREQ("/data/Mirvak_2013.5.7_9.log", name);
    ASSERT_EQ(0, FormatLogFileName(name, sizeof(name), At(2024, 12, 31, 23, 59, 59)));
    EXPECT_STREQ("/data/Mirvak_2024.12.31_23.log", name);
    ASSERT_EQ(0, FormatLogFileName(name, sizeof(name), At(2000, 1, 1, 0, 0, 0)));
    EXPECT_STREQ("/data/Mirvak_2000.1.1_0.log", name);
    // The name needs 27 characters and a terminator, so 10 bytes must lead to -1 and not to a
    // shortened file name.
    EXPECT_EQ(-1, FormatLogFileName(name, 10, At(2000, 1, 1, 0, 0, 0)));
}

// Holds copies of the strings, so an entry can be read after the log call that passed the pointers
// has returned.
struct SystemEntry {
    int priority;
    std::string tag;
    std::string text;
};
// Guards the appends made by RecordSystem. The tests read and clear g_System without it, so they
// must do that while no other thread is logging.
std::mutex g_SystemMutex;
std::vector<SystemEntry> g_System;
void RecordSystem(int priority, const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(g_SystemMutex);
    g_System.push_back({priority, tag, text});
}

// Log calls against a real log file in a temporary directory and a recording
// system log.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LogFilePath is a logical path; the file lies where the platform maps it.
        std::string root = plat::Root();
        // The directory is made below the platform's root. The result of mkdir is ignored because
        // tmp may exist from an earlier test; a real failure shows up in mkdtemp.
        std::string pattern = root + "/tmp";
        mkdir(pattern.c_str(), 0755);
        pattern += "/mirvak-log-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it gets the string's own writable
        // buffer.
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        m_Dir = pattern;
        m_File = m_Dir + "/Mirvak_test.log";
        // Cuts the root off the front, since the platform adds it again when the file is opened:
        // with a root of "/r" the file "/r/tmp/d/Mirvak_test.log" is stored as
        // "/tmp/d/Mirvak_test.log". TearDown does not put the old path back; the next SetUp writes
        // a new one.
        snprintf(LogFilePath, sizeof(LogFilePath), "%s", m_File.c_str() + root.size());
        m_SavedBits = DebugEnableBits;
        m_SavedMode = ShowDebugPosition;
        DebugEnableBits = 0xFFFFFFFFu;
        g_System.clear();
        plat::SetSystemLogHandler(RecordSystem);
    }
    // rmdir removes an empty directory and nothing else, so a test that creates more than the log
    // file has to delete it itself.
    void TearDown() override {
        plat::SetSystemLogHandler(nullptr);
        plat::SetShellHandler(nullptr);
        DebugEnableBits = m_SavedBits;
        ShowDebugPosition = m_SavedMode;
        unlink(m_File.c_str());
        rmdir(m_Dir.c_str());
    }
    bool FileExists() const {
        struct stat st;
        return stat(m_File.c_str(), &st) == 0;
    }
    // Gives the lines without their line ends. A file that cannot be opened yields an empty list,
    // so the callers check the count before they index.
    std::vector<std::string> FileLines() const {
        std::ifstream in(m_File);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string m_Dir;
    std::string m_File;
    uint32_t m_SavedBits;
    uint8_t m_SavedMode;
};

const std::regex kPrefix(R"(\[\d\d:\d\d:\d\d:\d\d\d\]-: )");

TEST_F(DebugLogTest, ModesChooseTheDestinations) {
    struct ModeCase {
        uint8_t mode;
        bool file;
        bool system;
    };
    // Mode 0 writes to the file, 1 to the system log and 2 to both; the values 3 and 255 stand for
    // the rest and must write nothing.
    const ModeCase cases[] = {
        {0, true, false}, {1, false, true}, {2, true, true}, {3, false, false}, {255, false, false}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode starts without a file and with an empty recorder, so what is found afterwards,
        // or is missing, comes from this mode alone.
        unlink(m_File.c_str());
        g_System.clear();
        ShowDebugPosition = c.mode;
        DebugLog(DBG_MAIN, "value %d", 7);
        // Set directly before the call because DebugLogError takes its reason from errno; a
        // library call in between could change it.
        errno = ENOENT;
        DebugLogError(DBG_INIT, "open %s", "/dev/x");

        EXPECT_EQ(c.file, FileExists());
        if (c.file) {
            std::vector<std::string> lines = FileLines();
            ASSERT_EQ(2u, lines.size());
            EXPECT_TRUE(
                std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d:\d\d\d\]-: <Main> value 7)")))
                << lines[0];
            // The reason is built with strerror, so the test follows the wording of the C library
            // it runs on.
            EXPECT_TRUE(std::regex_match(
                lines[1], std::regex(R"(\[\d\d:\d\d:\d\d:\d\d\d\]-: <Init> \[E\] open /dev/x: )" +
                                     std::string(strerror(ENOENT)))))
                << lines[1];
        }
        if (c.system) {
            // The system log gets the bare message: no time, no category tag and no error text.
            // The kind of entry shows in the priority, 3 for a plain one and 6 for an error.
            ASSERT_EQ(2u, g_System.size());
            EXPECT_EQ(3, g_System[0].priority);
            EXPECT_EQ("TouchD", g_System[0].tag);
            EXPECT_EQ("value 7", g_System[0].text);
            EXPECT_EQ(6, g_System[1].priority);
            EXPECT_EQ("open /dev/x", g_System[1].text);
        } else {
            EXPECT_TRUE(g_System.empty());
        }
    }
}

TEST_F(DebugLogTest, LongMessagesAreCutInTheFileAndTheSystemLog) {
    ShowDebugPosition = 2;
    std::string longText(2000, 'z');
    // This category has no tag, so the message follows directly on a blank. Finding that blank
    // just before the last 511 characters proves that exactly 511 were kept.
    DebugLog(DBG_EVENT, "%s", longText.c_str());
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::string(511, 'z'), lines[0].substr(lines[0].size() - 511));
    EXPECT_EQ(' ', lines[0][lines[0].size() - 512]);
    ASSERT_EQ(1u, g_System.size());
    EXPECT_EQ(511u, g_System[0].text.size());
}

TEST_F(DebugLogTest, ARemovedFileIsCreatedAgainAndErrnoIsKept) {
    ShowDebugPosition = 0;
    DebugLog(DBG_MAIN, "first");
    // The first entry goes away with the file. The second must land in a new file at the same
    // path, so the log may not keep writing to the removed one, and the count of one line below
    // shows that.
    ASSERT_EQ(0, unlink(m_File.c_str()));
    errno = EAGAIN;
    DebugLogError(DBG_MAIN, "second");
    // Logging opens and writes files, which can change errno; a caller that logs a failure must
    // still find its own value afterwards.
    EXPECT_EQ(EAGAIN, errno);
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("second"));
}

TEST_F(DebugLogTest, DoesNotWriteThroughALink) {
    ShowDebugPosition = 0;
    std::string target = m_Dir + "/target";
    // The link points at a file that does not exist. An open that follows links would create that
    // file, so the failing stat below shows that nothing was written through it.
    ASSERT_EQ(0, symlink(target.c_str(), m_File.c_str()));
    DebugLog(DBG_MAIN, "planted");
    struct stat st;
    EXPECT_NE(0, stat(target.c_str(), &st));
    // Does nothing when the test passes; after a failure it clears the target so that TearDown can
    // remove the directory.
    unlink(target.c_str());
}

TEST_F(DebugLogTest, CategoryMaskIsTestedAtTheCallSite) {
    ShowDebugPosition = 0;
    // Leaves a single category on, so of the three calls below the two for DBG_MAIN must write
    // nothing, be they plain or error entries.
    DebugEnableBits = DBG_INIT;
    DLOG(DBG_MAIN, "hidden");
    DLOG_ERR(DBG_MAIN, "hidden");
    DLOG(DBG_INIT, "shown");
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("<Init> shown"));
}

// Old logs under the fake /data: every file of the product word goes but the
// one this run writes, and of that only what an earlier run of the same hour
// wrote before this run named it.
TEST_F(DebugLogTest, RemovesOldLogsButKeepsThisRunsEntries) {
    // Stops the test before the removals below if the fake root is not in use, since they act on
    // /data.
    ASSERT_TRUE(fakeroot::Active());
    struct RemoveCase {
        const char* name;
        std::vector<std::string> oldFiles;
        bool sameHourFile;   // an earlier run of this hour wrote this run's file
        bool blockedFile;    // an entry that cannot be unlinked
        const char* notice;  // the entry that says what happened, or ""
    };
    const RemoveCase cases[] = {
        {"no earlier log", {}, false, false, ""},
        {"logs of other hours",
         {"/data/Mirvak_2000.1.1_0.log", "/data/Mirvak_x"},
         false,
         false,
         "All old debug logs are removed."},
        {"an earlier run of this hour", {}, true, false, "All old debug logs are removed."},
        {"a log that cannot go",
         {"/data/Mirvak_2000.1.1_0.log"},
         false,
         true,
         "Remove all old debug log failed."},
    };
    // MakeLogFileName overwrites the global path, so the fixture's one is kept here and put back
    // at the end.
    char savedPath[sizeof(LogFilePath)];
    memcpy(savedPath, LogFilePath, sizeof(savedPath));
    // Both destinations are on, so the texts can be checked in the file and the number of entries
    // in g_System.
    ShowDebugPosition = 2;
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        // This file and the next must survive. The name starts with the same word as the logs but
        // has no underscore after it, so a match on the bare word would be too wide.
        fakeroot::WriteFile("/data/MirvakA.ini", "[MirvakA.ini]\n");
        fakeroot::WriteFile("/data/TouchPID", "1");
        for (const std::string& file : c.oldFiles)
            fakeroot::WriteFile(file, "old\n");
        // Creating something inside makes this name a directory, which unlink refuses to remove,
        // and that gives the failure the last row needs.
        if (c.blockedFile)
            fakeroot::MakeDir("/data/Mirvak_kept/inside");
        // This hour's name, as MakeLogFileName will form it.
        char own[128];
        // The expected name is worked out before the call. If the hour turns in between, the two
        // names differ and the test is skipped, because its premise no longer holds.
        time_t now = time(nullptr);
        struct tm when;
        FormatLogFileName(own, sizeof(own), *localtime_r(&now, &when));
        if (c.sameHourFile)
            fakeroot::WriteFile(own, "[00:00:00:000]-: <Main> the earlier run\n");
        // Besides setting the path this logs a banner, which is added behind the earlier run's
        // entry where that exists. The removal afterwards has to drop the old part and keep the
        // banner.
        MakeLogFileName();
        if (strcmp(own, LogFilePath) != 0)
            GTEST_SKIP() << "the hour changed during the test";
        errno = EAGAIN;  // whatever some earlier call left behind
        // Drops the recorded banner, so that what is counted from here on comes from the removal.
        g_System.clear();
        RemoveOldDebugLogs();

        for (const std::string& file : c.oldFiles)
            EXPECT_FALSE(fakeroot::Exists(file)) << file;
        EXPECT_TRUE(fakeroot::Exists("/data/MirvakA.ini"));
        EXPECT_TRUE(fakeroot::Exists("/data/TouchPID"));
        const std::string log = fakeroot::ReadFile(own);
        EXPECT_EQ(std::string::npos, log.find("the earlier run")) << log;
        EXPECT_NE(std::string::npos, log.find("\t\t\t")) << "this run's banner:\n" << log;
        // The stale EAGAIN set above must not appear as the reason of an entry, and neither may
        // the text for error number 0, which the next line looks for.
        EXPECT_EQ(std::string::npos, log.find(": Resource temporarily unavailable")) << log;
        EXPECT_EQ(std::string::npos, log.find(": Success")) << log;
        if (*c.notice) {
            EXPECT_NE(std::string::npos, log.find(c.notice)) << log;
        } else {
            EXPECT_TRUE(g_System.empty()) << g_System.front().text;
        }
        if (c.blockedFile) {
            // The entry of the unlink that failed carries its error.
            EXPECT_NE(std::string::npos,
                      log.find("[E] Remove old debug log /data/Mirvak_kept failed.: Is a directory"))
                << log;
            EXPECT_TRUE(fakeroot::Exists("/data/Mirvak_kept/inside"));
        }
        // A second call finds nothing more to do and says nothing.
        g_System.clear();
        RemoveOldDebugLogs();
        // The blocked directory is still there, so its failure is reported anew with two entries.
        // In the other cases this run's own file must not count as an old log, so nothing is said.
        EXPECT_TRUE(g_System.size() == (c.blockedFile ? 2u : 0u)) << g_System.size();
    }
    fakeroot::Remove("/data");
    memcpy(LogFilePath, savedPath, sizeof(savedPath));
}

TEST_F(DebugLogTest, ErrorEntriesCarryTheGivenErrorOrNone) {
    ShowDebugPosition = 0;
    errno = EAGAIN;  // stale: no call of the next three entries failed
    // Error number 0 makes an error entry without a reason, whatever errno holds. The second call
    // takes its reason from the argument, and DebugLogError below takes it from errno.
    DebugLogErrorNumber(DBG_MAIN, 0, "found %s", "a file");
    DebugLogErrorNumber(DBG_INIT, ENOENT, "open %s", "/dev/x");
    errno = EACCES;
    DebugLogError(DBG_PIPE, "mknod");
    EXPECT_EQ(EACCES, errno);
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(3u, lines.size());
    // regex_match has to cover the whole line, so a reason added after "a file" would make this
    // fail.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(.*<Main> \[E\] found a file)"))) << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(R"(.*<Init> \[E\] open /dev/x: No such file or directory)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(.*<Pipe> \[E\] mknod: Permission denied)")))
        << lines[2];
}

TEST_F(DebugLogTest, NamesTheFileAfterTheStartTime) {
    ShowDebugPosition = 1;
    // The time is taken on both sides of the call because the hour may turn during it; the name
    // has to match one of the two.
    time_t before = time(nullptr);
    MakeLogFileName();
    time_t after = time(nullptr);
    char expected[2][128];
    struct tm when;
    FormatLogFileName(expected[0], sizeof(expected[0]), *localtime_r(&before, &when));
    FormatLogFileName(expected[1], sizeof(expected[1]), *localtime_r(&after, &when));
    EXPECT_TRUE(strcmp(expected[0], LogFilePath) == 0 || strcmp(expected[1], LogFilePath) == 0)
        << LogFilePath;
    ASSERT_EQ(1u, g_System.size());
    // The banner: the 26-character date text between tabs.
    EXPECT_TRUE(std::regex_match(g_System[0].text,
                                 std::regex(R"(\n\t\t\t\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n\t\t\t)")))
        << g_System[0].text;
}

// Entries of several threads land whole, one per line.
TEST_F(DebugLogTest, ThreadEntriesNeverInterleave) {
    ShowDebugPosition = 0;
    // The pattern below accepts the letters a to d and a one-digit thread number, so it must be
    // widened along with this count.
    constexpr int kThreads = 4;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads run. The
        // body of 400 equal letters stays below the 511-character limit, so no entry is cut.
        threads.emplace_back([t] {
            std::string body(400, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i)
                DebugLog(DBG_THREAD, "%d %s", t, body.c_str());
        });
    }
    // The file is read after the joins, when the 4 * 200 = 800 entries have been written.
    for (auto& thread : threads)
        thread.join();
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(static_cast<size_t>(kThreads * kEntries), lines.size());
    // One letter followed by 399 repeats of the same letter is the full body of 400, so a line
    // with parts of two entries cannot match.
    const std::regex entry(R"(\[\d\d:\d\d:\d\d:\d\d\d\]-: <Thread> (\d) ([a-d])\2{399})");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line.substr(0, 80);
        // Ties the number to the letter: a line that starts with 2 must be filled with 'c'.
        EXPECT_EQ('a' + (m[1].str()[0] - '0'), m[2].str()[0]);
    }
}

}  // namespace
