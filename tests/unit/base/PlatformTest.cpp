#include "base/Platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Runs body in a forked child and gives back the text it returned.
std::string RunInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof(buf))) > 0)
        text.append(buf, got);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<child failed>";
}

// Root() is read once per process, so each case runs in a child that sets
// MIRVAK_ROOT before the first lookup and reports the mapped path back.
std::string MapInChild(const char* root, const char* logical, int* result) {
    std::string text = RunInChild([&] {
        if (root)
            setenv("MIRVAK_ROOT", root, 1);
        else
            unsetenv("MIRVAK_ROOT");
        plat::HostPath path(logical);
        return std::to_string(path.Result()) + "|" + path.c_str();
    });
    size_t bar = text.find('|');
    if (bar == std::string::npos)
        return "<child failed>";
    *result = std::atoi(text.substr(0, bar).c_str());
    return text.substr(bar + 1);
}

struct MapCase {
    const char* root;
    const char* logical;
    const char* mapped;
};

TEST(HostPathTest, MapsFixedPathsUnderTheRoot) {
    const MapCase cases[] = {
        {nullptr, "/data/TouchPID", "/data/TouchPID"},
        {"", "/data/TouchPID", "/data/TouchPID"},
        {"/tmp/r", "/data/TouchPID", "/tmp/r/data/TouchPID"},
        {"/tmp/r", "/dev/hidraw0", "/tmp/r/dev/hidraw0"},
        {"/tmp/r", "/proc/version", "/tmp/r/proc/version"},
        {"/tmp/r", "/proc/bus/input/devices", "/tmp/r/proc/bus/input/devices"},
        // Live process entries stay the kernel's own.
        {"/tmp/r", "/proc/1234/status", "/proc/1234/status"},
        {"/tmp/r", "/proc/self/exe", "/proc/self/exe"},
        {"/tmp/r", "/proc/12ab/status", "/tmp/r/proc/12ab/status"},
        // A relative path is not a fixed path.
        {"/tmp/r", "data/x", "data/x"},
    };
    for (const MapCase& c : cases) {
        int result = 99;
        EXPECT_EQ(c.mapped, MapInChild(c.root, c.logical, &result)) << c.logical;
        EXPECT_EQ(0, result) << c.logical;
    }
}

TEST(HostPathTest, ReportsACutPath) {
    std::string root(500, 'r');
    root.insert(0, "/");
    int result = 0;
    std::string mapped = MapInChild(root.c_str(), "/data/MirvakA.ini/and/some/more", &result);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(511u, mapped.size());

    // A root that itself does not fit fails every mapping under it.
    std::string huge = "/" + std::string(600, 'h');
    MapInChild(huge.c_str(), "/d", &result);
    EXPECT_EQ(-1, result);
    MapInChild(huge.c_str(), "/proc/1/status", &result);
    EXPECT_EQ(0, result);
}

struct StateCase {
    const char* dir;      // given to SetStateDir
    int taken;            // its result
    const char* logical;  // a path mapped after it
    const char* mapped;   // under the root /tmp/r
    const char* shown;    // what StatePath gives
};

// The daemon's own files under /data follow the state directory; the
// platform's /data/property, other folders and look-alike names do not.
TEST(HostPathTest, TheDaemonsFilesFollowTheStateDirectory) {
    const StateCase cases[] = {
        {"/var/lib/mirvakd", 0, "/data/TouchPID", "/tmp/r/var/lib/mirvakd/TouchPID",
         "/var/lib/mirvakd/TouchPID"},
        {"/var/lib/mirvakd/", 0, "/data/OrvanePipe_in1", "/tmp/r/var/lib/mirvakd/OrvanePipe_in1",
         "/var/lib/mirvakd/OrvanePipe_in1"},
        {"/data/vendor/mirvak", 0, "/data", "/tmp/r/data/vendor/mirvak", "/data/vendor/mirvak"},
        {"/var/lib/mirvakd", 0, "/data/property/ro.build.version.release",
         "/tmp/r/data/property/ro.build.version.release", "/data/property/ro.build.version.release"},
        {"/var/lib/mirvakd", 0, "/database/x", "/tmp/r/database/x", "/database/x"},
        {"/var/lib/mirvakd", 0, "/dev/hidraw0", "/tmp/r/dev/hidraw0", "/dev/hidraw0"},
        {"/data", 0, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
        // Refused: the directory before (none) stays.
        {"var/lib/mirvakd", -1, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
        {"/var/../etc", -1, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
        {"/var/./lib", -1, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
        {"/var//lib", -1, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
        {"/", -1, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
        {"", -1, "/data/TouchPID", "/tmp/r/data/TouchPID", "/data/TouchPID"},
    };
    plat::SetRootForTests("/tmp/r");
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.dir);
        plat::SetStateDir(nullptr);
        EXPECT_EQ(c.taken, plat::SetStateDir(c.dir));
        plat::HostPath path(c.logical);
        EXPECT_EQ(0, path.Result());
        EXPECT_STREQ(c.mapped, path.c_str());
        char shown[256];
        EXPECT_EQ(0, plat::StatePath(c.logical, shown, sizeof(shown)));
        EXPECT_STREQ(c.shown, shown);
    }
    const std::string longest = "/" + std::string(plat::kStateDirMax - 1, 'd');
    EXPECT_EQ(0, plat::SetStateDir(longest.c_str()));
    EXPECT_EQ(-1, plat::SetStateDir((longest + "d").c_str()));
    EXPECT_STREQ(longest.c_str(), plat::StateDir());
    plat::SetStateDir(nullptr);
    EXPECT_STREQ("/data", plat::StateDir());
    plat::SetRootForTests(nullptr);
}

struct InheritCase {
    const char* parentRoot;      // MIRVAK_ROOT of the parent at its first lookup
    const char* parentTestRoot;  // or a root the parent's test set, nullptr for none
    const char* childRoot;       // MIRVAK_ROOT the child sets after the fork
    const char* mapped;          // what the child maps /data/x to
};

TEST(HostPathTest, AForkedChildReadsItsOwnRootUnlessATestSetOne) {
    const InheritCase cases[] = {
        {"/tmp/parent", nullptr, "/tmp/child", "/tmp/child/data/x"},
        {"/tmp/parent", nullptr, "", "/data/x"},
        {"", nullptr, "/tmp/child", "/tmp/child/data/x"},
        {"/tmp/parent", "/tmp/test", "/tmp/child", "/tmp/test/data/x"},
    };
    for (const InheritCase& c : cases) {
        // The parent is a child itself, so that this program's root stays as it was.
        std::string mapped = RunInChild([&] {
            setenv("MIRVAK_ROOT", c.parentRoot, 1);
            if (c.parentTestRoot)
                plat::SetRootForTests(c.parentTestRoot);
            plat::HostPath first("/data/x");
            int result = 99;
            std::string inChild = MapInChild(c.childRoot, "/data/x", &result);
            return result == 0 ? inChild : "<cut>";
        });
        EXPECT_EQ(c.mapped, mapped) << c.parentRoot << " / " << c.childRoot;
    }
}

int g_Calls;
int AnswerOpen(const char* logical, int, mode_t, int* result) {
    ++g_Calls;
    if (std::strcmp(logical, "/dev/answered") != 0)
        return 0;
    *result = 42;
    return 1;
}
int AnswerShell(const char* command, int* result) {
    ++g_Calls;
    *result = std::strcmp(command, "echo hi") == 0 ? 7 : 0;
    return 1;
}

TEST(PlatformSeamTest, HandlersAnswerOrPassToTheRealCall) {
    g_Calls = 0;
    plat::SetOpenHandler(AnswerOpen);
    EXPECT_EQ(42, plat::Open("/dev/answered", O_RDONLY));
    errno = 0;
    EXPECT_EQ(-1, plat::Open("/nonexistent/mirvak/path", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(2, g_Calls);
    plat::SetOpenHandler(nullptr);

    plat::SetShellHandler(AnswerShell);
    const char* const echo[] = {"echo", "hi", nullptr};
    EXPECT_EQ(7, plat::RunProgram(echo));
    plat::SetShellHandler(nullptr);
}

// Programs are started without a shell, from the system's program folders
// (under the test root here): the arguments reach the program as they are.
TEST(PlatformSeamTest, RunProgramStartsItWithoutAShellAndGivesItsStatus) {
    char dir[] = "/tmp/mirvak-program-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string root = dir;
    const std::string bin = root + "/sbin";
    ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
    auto program = [&](const char* name, const std::string& body) {
        const std::string path = bin + "/" + name;
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, file);
        fprintf(file, "#!/bin/sh\n%s\n", body.c_str());
        fclose(file);
        chmod(path.c_str(), 0755);
    };
    program("mirvak-echo", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"; exit 3");
    program("mirvak-kill", "kill -9 $$");
    plat::SetRootForTests(dir);

    const char* const echo[] = {"mirvak-echo", "a;b", "$(id)", "c d", nullptr};
    EXPECT_EQ(3, plat::RunProgram(echo));
    std::string args;
    if (FILE* file = fopen((bin + "/args").c_str(), "r")) {
        char text[128] = {0};
        args = fgets(text, sizeof(text), file) ? text : "";
        fclose(file);
    }
    EXPECT_EQ("a;b|$(id)|c d|", args);
    const char* const killed[] = {"mirvak-kill", nullptr};
    EXPECT_EQ(-1, plat::RunProgram(killed));
    const char* const missing[] = {"mirvak-not-there", nullptr};
    EXPECT_EQ(-1, plat::RunProgram(missing));
    const char* const path[] = {"/bin/true", nullptr};  // a path is no program name
    EXPECT_EQ(-1, plat::RunProgram(path));

    plat::SetRootForTests(nullptr);
    std::string cleanup = "rm -rf " + root;
    EXPECT_EQ(0, system(cleanup.c_str()));
}

}  // namespace
