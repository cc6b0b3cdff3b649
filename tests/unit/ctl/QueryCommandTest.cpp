// "mirvakctl query": the real binary against real device objects serving
// simulated USB controllers, so the query travels through the daemon's tool
// pipes to the controller and back; and the answer reader on byte tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/MultiPortSeam.h"
#include "common/PanelsFixture.h"
#include "common/SimulatedSerialPort.h"
#include "ctl/QueryCommand.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"

// Most tests here spawn the built mirvakctl as a child process while CDeviceObject instances in
// this process serve simulated controllers. A query goes from the child into a named pipe under
// /data, through the device object to the simulated controller, and its answer returns by the
// matching output pipe; the tests compare the child's output and exit status. The status is 0 for
// an answer, 1 for none, 2 for a usage or I/O error and 3 when no daemon serves the pipes. The
// tests of the time-out hint and of the answer reader call those functions directly on data in
// memory.
extern char** environ;

namespace {

// Initialized with the file's other statics, so that fakeroot::Root() is called before the test
// bodies run; the reference itself need not be read.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

using multiport::WaitFor;

// The status stays -1 when the child could not be started or was ended by a signal. No test
// expects -1, so such a run cannot pass for a normal exit.
struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the real mirvakctl under this program's root and collects what it
// writes; the program ends by its own time-out, a bound here kills it.
CtlRun RunCtl(const std::vector<std::string>& args) {
    CtlRun run;
    int out[2], err[2];
    // Close-on-exec drops the original descriptors in the child, which keeps just the copies made
    // on 1 and 2, as dup2 clears the flag on a copy. No other program started meanwhile can hold a
    // write end open either.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
#ifdef MIRVAKCTL_EMULATOR
    // An emulator becomes the program that is started and takes the path of mirvakctl as its first
    // argument; the query's own arguments follow in both builds.
    const char* program = MIRVAKCTL_EMULATOR;
    argv.push_back(const_cast<char*>(MIRVAKCTL_EMULATOR));
    argv.push_back(const_cast<char*>(MIRVAKCTL_PATH));
#else
    const char* program = MIRVAKCTL_PATH;
    argv.push_back(const_cast<char*>("mirvakctl"));
#endif
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends. While it held them, the read ends would never
    // report end of file and the loop below would run to its bound.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both pipes are watched together, so the child cannot block on a full error pipe while the
    // parent waits for output, or the other way round.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        // The wait is cut into steps of at most one second, so the bound of 30 seconds is checked
        // again even when the child writes nothing.
        if (poll(fds, 2, 1000) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed stream is marked with -1, which poll ignores. POLLHUP alone also leads to
            // the read, since its zero result is what ends the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof(buf));
            if (got > 0) {
                texts[i]->append(buf, got);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    // A stream still open means the loop stopped early, so the child may still be running. It is
    // killed first, because waitpid would otherwise block for as long as it runs.
    if (open > 0)
        kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

constexpr char kMissing[] =
    "mirvakctl query: no daemon serves a controller: /data/OrvanePipe_in is missing\n";

// Adds a form of Plug that takes the physical path apart from the profile. The using declaration
// keeps the inherited forms visible, which a new function of the same name would hide.
class QueryCommandTest : public multiport::PanelsTest {
protected:
    using multiport::PanelsTest::Plug;
    // Plugs a controller at path, given that physical path.
    CDeviceObject* Plug(const std::string& path, sim::ControllerSpec profile, const std::string& phys) {
        profile.phys = phys;
        return Plug(path, profile);
    }
};

// Works on a copy of the profile, so one stock controller can be given different versions and an
// answer shows which controller sent it.
sim::ControllerSpec Firmware(sim::ControllerSpec profile, const std::string& fw) {
    profile.fwVersion = fw;
    return profile;
}

TEST_F(QueryCommandTest, EachQueryIsAnsweredByTheControllerItsPipesLeadTo) {
    const sim::ControllerSpec firstSpec = Firmware(sim::UsbMultiTouch(), "1.11");
    const sim::ControllerSpec secondSpec = Firmware(sim::UsbPcap6000(), "2.22");
    // If both model names were equal, an answer from the wrong controller would go unnoticed.
    ASSERT_NE(firstSpec.modelName, secondSpec.modelName);
    ASSERT_NE(nullptr, Plug("/dev/hidraw1", firstSpec, "usb-0000:00:14.0-2/input0"));
    CDeviceObject* second = Plug("/dev/hidraw2", secondSpec, "usb-0000:00:14.0-3/input0");
    ASSERT_NE(nullptr, second);
    ASSERT_GE(second->m_DeviceFigure, 0);
    const std::string block = std::to_string(second->m_DeviceFigure);
    const std::string app = "application firmware (IAP type 1)";
    // The cases without --device go to the first controller over the pair of pipes without a
    // number; those with it go to the second by its block. Options are accepted before and after
    // the word that names the query.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"query", "fw"}, firstSpec.fwVersion},
        {{"query", "model"}, firstSpec.modelName},
        {{"query", "type"}, firstSpec.typeName},
        {{"query", "iap"}, app},
        {{"query", "fw", "--device", block}, secondSpec.fwVersion},
        {{"query", "--device", block, "model"}, secondSpec.modelName},
        {{"query", "type", "--timeout", "5000", "--device", block}, secondSpec.typeName},
        {{"query", "iap", "--device", block}, app},
    };
    // The second round repeats the queries on pipes already used, so an answer left over from the
    // first would show up as a wrong line.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            CtlRun run = RunCtl(c.args);
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ(c.out + "\n", run.out);
            EXPECT_EQ("", run.err);
        }
    }
}

TEST_F(QueryCommandTest, AnOldAnswerLeftInTheOutputPipeIsNotTakenForTheNewOne) {
    ASSERT_NE(nullptr,
              Plug("/dev/hidraw1", Firmware(sim::UsbMultiTouch(), "1.11"), "usb-0000:00:14.0-2/input0"));
    // A firmware answer nobody read, from an earlier tool.
    const int writer = open(fakeroot::Host("/data/OrvanePipe_out").c_str(), O_WRONLY | O_NONBLOCK);
    // A nonblocking open of a named pipe for writing fails when nobody has it open for reading, so
    // success also shows that the output pipe is being held open.
    ASSERT_GE(writer, 0);
    m_Held.push_back(writer);
    // A complete firmware answer in form: header 0x03, length 4, command 0x44 and three
    // characters, the length counting the command and the text. A tool that took the first match
    // it read would print "old" instead of "1.11".
    const uint8_t stale[] = {0x03, 0x04, 0x44, 'o', 'l', 'd'};
    ASSERT_EQ((ssize_t)sizeof stale, write(writer, stale, sizeof stale));
    CtlRun run = RunCtl({"query", "fw"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("1.11\n", run.out);
}

TEST_F(QueryCommandTest, TheFirstControllerIsReachedByItsBlockWhenTheStatusFileGivesItTheSharedPair) {
    CDeviceObject* first =
        Plug("/dev/hidraw1", Firmware(sim::UsbMultiTouch(), "1.11"), "usb-0000:00:14.0-2/input0");
    ASSERT_NE(nullptr, first);
    ASSERT_GE(first->m_DeviceFigure, 0);
    const std::string block = std::to_string(first->m_DeviceFigure);
    // The remainder keeps the number within the 0 to 9 that --device accepts: block 3 gives 4, and
    // block 9 wraps to 0.
    const std::string other = std::to_string((first->m_DeviceFigure + 1) % 10);

    // The first controller has the pair without a number, so there is no input pipe that carries
    // its block number. Until a status file links the block to that pair, the tool has nothing to
    // go by and ends with 3.
    CtlRun unknown = RunCtl({"query", "fw", "--device", block});
    EXPECT_EQ(3, unknown.status);
    EXPECT_EQ("mirvakctl query: no pipes for the controller of parameter block " + block +
                  ": /data/OrvanePipe_in" + block +
                  " is missing and /data/MirvakStatus does not give it /data/OrvanePipe_in\n",
              unknown.err);

    fakeroot::WriteFile("/data/MirvakStatus", "controllers=1\nblock=" + block +
                                                  "\ninterface=usb\npipe_in=/data/OrvanePipe_in\n"
                                                  "pipe_out=/data/OrvanePipe_out\n");
    CtlRun known = RunCtl({"query", "fw", "--device", block});
    EXPECT_EQ(0, known.status) << known.err;
    EXPECT_EQ("1.11\n", known.out);
    // Another block is not given the pair.
    EXPECT_EQ(3, RunCtl({"query", "fw", "--device", other}).status);
}

TEST_F(QueryCommandTest, AControllerThatDoesNotAnswerEndsInTheTimeOut) {
    sim::ControllerSpec mute = Firmware(sim::UsbMultiTouch(), "1.11");
    // 0x39 is the command behind "query iap". Only its answer is withheld, so the firmware query
    // further down still succeeds on the same controller.
    mute.timing[0x39] = sim::Timing::Never;
    ASSERT_NE(nullptr, Plug("/dev/hidraw1", mute, "usb-0000:00:14.0-2/input0"));
    CtlRun run = RunCtl({"query", "iap", "--timeout", "400"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    // Without a status file that names the controller the hint is the general one.
    EXPECT_EQ(
        "mirvakctl query: no answer from the controller within 400 ms\n"
        "mirvakctl query: an RS-232 or PS/2 controller needs --serial, and a controller answers only once "
        "its setup has finished (see \"mirvakctl status\")\n",
        run.err);
    // The controller itself still answers what it answers.
    EXPECT_EQ("1.11\n", RunCtl({"query", "fw"}).out);

    // The daemon goes while the tool waits: the tool ends then, not after
    // its time-out (which the run's own bound of 30 s is shorter than).
    LogCapture::Clear();
    CtlRun waiting;
    // RunCtl returns only when the child has ended, so it needs its own thread while this one
    // takes the devices away.
    std::thread tool([&] { waiting = RunCtl({"query", "iap", "--timeout", "600000"}); });
    // The captured log was cleared just before, since the earlier iap query could have left this
    // same line in it. Seeing it now means that this query has reached the device and the tool is
    // waiting for an answer. The result is kept and checked after the join: returning from the
    // test with the thread unjoined would terminate the program.
    const bool relayed =
        WaitFor([] { return LogCapture::Has("Write to device 4 bytes: [03][02][39][02]"); }, 20000);
    {
        Watchdog guard(20, "~CDeviceObject");
        // The devices are deleted here and the list is emptied, so that nothing later meets
        // pointers to deleted objects.
        for (CDeviceObject* device : m_Devices)
            delete device;
        m_Devices.clear();
    }
    tool.join();
    EXPECT_TRUE(relayed);
    // The tool has to leave by itself with 1. Had it waited out its 600000 ms, RunCtl would have
    // killed it after 30 seconds and the status would be -1.
    EXPECT_EQ(1, waiting.status);
    EXPECT_EQ("mirvakctl query: the daemon left /data/OrvanePipe_out before the answer came\n", waiting.err);
}

TEST_F(QueryCommandTest, WithoutADaemonTheToolSaysSoAndCreatesNothing) {
    const std::string in = fakeroot::Host("/data/OrvanePipe_in");
    const std::string out = fakeroot::Host("/data/OrvanePipe_out");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string err;
    } cases[] = {
        {"no pipes", [] {}, kMissing},
        {"no data folder", [] { fakeroot::Remove("/data"); }, kMissing},
        {"input pipe only", [&] { ASSERT_EQ(0, mkfifo(in.c_str(), 0622)); },
         "mirvakctl query: no daemon serves a controller: /data/OrvanePipe_out is missing\n"},
        {"pipes left by a daemon that is gone",
         [&] {
             // Both pipes exist but no process has the input pipe open for reading. That is how
             // pipes left behind differ from served ones, and the message says so.
             ASSERT_EQ(0, mkfifo(in.c_str(), 0622));
             ASSERT_EQ(0, mkfifo(out.c_str(), 0644));
         },
         "mirvakctl query: no daemon serves a controller: nobody reads /data/OrvanePipe_in\n"},
        {"a plain file", [&] { fakeroot::WriteFile("/data/OrvanePipe_in", "x"); },
         "mirvakctl query: /data/OrvanePipe_in is not a pipe\n"},
        {"a link to a pipe",
         [&] {
             // The link leads to a real pipe, so it is refused for being a link and not for what
             // it points to.
             ASSERT_EQ(0, mkfifo((in + ".real").c_str(), 0622));
             ASSERT_EQ(0, symlink((in + ".real").c_str(), in.c_str()));
             ASSERT_EQ(0, mkfifo(out.c_str(), 0644));
         },
         "mirvakctl query: /data/OrvanePipe_in is not a pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty /data, whatever the one before put there; the arrangement
        // then adds to it or removes the folder again.
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        c.arrange();
        struct stat before;
        // lstat looks at the name itself and does not follow a link, so a link replaced by its
        // target would be noticed below.
        const bool hadIn = lstat(in.c_str(), &before) == 0;
        CtlRun run = RunCtl({"query", "fw", "--timeout", "200"});
        EXPECT_EQ(3, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.err, run.err);
        struct stat after;
        // The input path must be there afterwards exactly if it was there before. A tool that
        // created the missing pipe would fail this, and one that changed its type or permissions
        // fails the mode comparison.
        EXPECT_EQ(hadIn, lstat(in.c_str(), &after) == 0);
        if (hadIn) {
            EXPECT_EQ(before.st_mode, after.st_mode);
        }
    }
}

// An RS-232 controller takes and gives the serial framing: the query reaches
// it with --serial, and without it nothing of the right framing comes back.
TEST(QuerySerialController, IsAskedInTheSerialFraming) {
    ASSERT_TRUE(fakeroot::Active());
    // This test has no fixture, so it clears and creates the folders itself and removes them again
    // at the end.
    fakeroot::Remove("/data");
    fakeroot::Remove("/dev");
    fakeroot::MakeDir("/data");
    fakeroot::MakeDir("/dev");
    // The kernel version is kept in globals shared with the rest of the program. The values are
    // saved here and restored after the inner block, when the device object has been destroyed.
    const int32_t saved[] = {KernelVersionMajor, KernelVersionMinor, KernelVersionPatch};
    KernelVersionMajor = 5;
    KernelVersionMinor = 10;
    KernelVersionPatch = 0;
    {
        LogCapture log;
        GlobalSettings settings{};
        snprintf(settings.UinputPath, sizeof(settings.UinputPath), "/dev/input/uinput");
        settings.CustomPathFlags = 0x02;
        settings.MaxDeviceNums = 1;
        settings.DefaultIAPType = 1;
        settings.DeviceBaudRate = 9600;
        UinputCapture uinput("/dev/input/uinput");
        sim::ControllerSpec profile = sim::Rs232Controller(9600);
        profile.fwVersion = "3.33";
        // The port is declared before the device and outlives it, so the device still has its
        // controller while it shuts down.
        SimulatedSerialPort controller(profile, "/dev/ttyS4");
        ASSERT_TRUE(controller.Ok());
        std::unique_ptr<CDeviceObject> device(new CDeviceObject("/dev/ttyS4", settings, 0));
        ASSERT_EQ(0, BringUp(*device));
        // The queries wait for the receive loop, as an answer can be relayed only once the device
        // is reading from the port.
        ASSERT_TRUE(WaitFor([] { return LogCapture::Has("Entering DevRxLoop"); }, 20000));

        // The last case asks the same controller without --serial and must end with status 1 and
        // no output after 500 ms. That shows the option matters and the framing is not worked out
        // by the tool.
        struct Case {
            std::vector<std::string> args;
            int status;
            std::string out;
        } cases[] = {
            {{"query", "fw", "--serial"}, 0, "3.33\n"},
            {{"query", "--serial", "model"}, 0, profile.modelName + "\n"},
            {{"query", "type", "--serial"}, 0, profile.typeName + "\n"},
            {{"query", "iap", "--serial"}, 0, "application firmware (IAP type 1)\n"},
            {{"query", "fw", "--timeout", "500"}, 1, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            CtlRun run = RunCtl(c.args);
            EXPECT_EQ(c.status, run.status) << run.err;
            EXPECT_EQ(c.out, run.out);
        }
        Watchdog guard(20, "~CDeviceObject");
        device.reset();
    }
    KernelVersionMajor = saved[0];
    KernelVersionMinor = saved[1];
    KernelVersionPatch = saved[2];
    fakeroot::Remove("/data");
    fakeroot::Remove("/dev");
}

TEST(QueryCommandLine, HelpGoesToStandardOutput) {
    for (const char* help : {"-h", "--help"}) {
        // The help option follows a complete query, which must not be carried out: the status is 0
        // and the output is the help text alone.
        CtlRun run = RunCtl({"query", "fw", help});
        EXPECT_EQ(0, run.status);
        EXPECT_EQ(
            "Usage: mirvakctl query fw|model|type|iap [--device N] [--serial] [--timeout MS]\n"
            "ask a served controller through the daemon's tool pipes.\n"
            "Exit status: 0 answered, 1 no answer, 2 a usage or I/O error, 3 no daemon serves the pipes.\n",
            run.out);
        EXPECT_EQ("", run.err);
    }
}

// What a time-out suggests follows what the status file says of the
// controller on the pipes asked.
TEST(QueryTimeoutHint, FollowsTheStatusOfTheControllerAsked) {
    const std::string usb =
        "pid=1\ncontroller=/dev/hidraw0\ninterface=USB\nstate=served\n"
        "pipe_in=/data/OrvanePipe_in\npipe_out=/data/OrvanePipe_out\n";
    // The pipe name here is the USB one with a 1 added. The case that asks for /data/OrvanePipe_in
    // against this text expects the general hint, so a name must match to the end of its line and
    // not just as a prefix.
    const std::string serial =
        "pid=1\ncontroller=/dev/ttyS1\ninterface=RS-232\nstate=served\n"
        "pipe_in=/data/OrvanePipe_in1\n";
    const std::string settingUp =
        "pid=1\ncontroller=/dev/hidraw2\ninterface=USB\nstate=setting-up\n"
        "pipe_in=/data/OrvanePipe_in\n";
    const std::string general =
        "an RS-232 or PS/2 controller needs --serial, and a controller answers only once its setup has "
        "finished "
        "(see \"mirvakctl status\")";
    // The serial field says whether the query was made with --serial. A framing that contradicts
    // the interface in the status file gives a definite hint, while a status that does not name
    // the pipe, or an empty one, gives the general hint.
    struct Case {
        std::string status;
        const char* pipeIn;
        bool serial;
        std::string hint;
    } cases[] = {
        {serial, "/data/OrvanePipe_in1", false, "/dev/ttyS1 is an RS-232 controller: add --serial"},
        {usb, "/data/OrvanePipe_in", true, "/dev/hidraw0 is a USB controller: leave out --serial"},
        {settingUp, "/data/OrvanePipe_in", false,
         "the setup of /dev/hidraw2 has not finished (state setting-up); ask again once \"mirvakctl status\" "
         "shows it served"},
        {usb, "/data/OrvanePipe_in", false,
         "/dev/hidraw0 is served but did not answer; give it a longer --timeout or see the log's <Pipe> "
         "entries"},
        {serial, "/data/OrvanePipe_in", false, general},
        {"", "/data/OrvanePipe_in", true, general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + c.pipeIn);
        char hint[256];
        // The status goes in as a pointer and a length, so the empty case is a length of 0.
        QueryTimeoutHint(c.status.data(), c.status.size(), c.pipeIn, c.serial, hint, sizeof hint);
        EXPECT_EQ(c.hint, hint);
    }
}

TEST(QueryCommandLine, MistakesAreUsageErrors) {
    // The number cases sit just outside the limits: --device takes 0 to 9, so 10 and -1 fail, and
    // --timeout takes at most 600000, so 600001 fails as 0 does. "1x" shows that a number followed
    // by other characters is refused as a whole.
    const std::vector<std::vector<std::string>> cases = {
        {"query"},
        {"query", "serial"},
        {"query", "fw", "model"},
        {"query", "fw", "--device"},
        {"query", "fw", "--device", "10"},
        {"query", "fw", "--device", "-1"},
        {"query", "fw", "--device", "1x"},
        {"query", "fw", "--timeout", "0"},
        {"query", "fw", "--timeout", "600001"},
        {"query", "fw", "--bogus"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        CtlRun run = RunCtl(args);
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("", run.out);
        // Searched for and not compared whole, since a line about the particular mistake may stand
        // beside the usage text.
        EXPECT_NE(
            std::string::npos,
            run.err.find("Usage: mirvakctl query fw|model|type|iap [--device N] [--serial] [--timeout MS]\n"))
            << run.err;
    }
}

// What a tool finds in the output pipe: answers among other packets, padded
// reports, merged reads and cut packets.
TEST(QueryAnswer, IsFoundOnlyInAWholePacketOfItsHeaderAndCommand) {
    // A packet is a header, a length, a command and a payload, the length counting command and
    // payload: 0x05 covers 0x44 and "1.23". The reader must step by whole packets. In "after
    // another packet" the first takes 2 + 2 = 4 bytes, so the next header is at offset 4. In
    // "inside a payload" the length 6 covers the rest of the bytes, including the 0x03, 0x02, 0x44
    // that look like an answer. In "cut by the read" the length says 9 but 3 bytes follow, so
    // nothing is found.
    struct Case {
        const char* name;
        QueryKind kind;
        uint8_t header;
        std::vector<uint8_t> bytes;
        int found;
        std::string text;
        // 1 stands for the application firmware and 2 for the boot loader. With the sub-code 0x04
        // after the command, the payload's last byte decides: 0 gives 1, and 1 gives 2. Without
        // it, the first byte after the command decides.
        int iapType;
    } cases[] = {
        {"firmware text", QueryKind::Firmware, 0x03, {0x03, 0x05, 0x44, '1', '.', '2', '3'}, 1, "1.23", 0},
        {"padded report", QueryKind::Model, 0x03, {0x03, 0x03, 0x45, 'A', 'B', 0, 0, 0, 0, 0}, 1, "AB", 0},
        {"after another packet",
         QueryKind::Type,
         0x0A,
         {0x0A, 0x02, 0x34, 0x00, 0x0A, 0x05, 0x46, 'P', 'C', 'A', 'P'},
         1,
         "PCAP",
         0},
        {"other header", QueryKind::Firmware, 0x0A, {0x03, 0x03, 0x44, '1', '2'}, 0, "", 0},
        {"other command", QueryKind::Firmware, 0x03, {0x03, 0x03, 0x45, '1', '2'}, 0, "", 0},
        {"cut by the read", QueryKind::Firmware, 0x03, {0x03, 0x09, 0x44, '1', '2'}, 0, "", 0},
        // The answer's bytes inside another packet's payload are not an answer.
        {"inside a payload",
         QueryKind::Firmware,
         0x03,
         {0x03, 0x06, 0x45, 0x03, 0x02, 0x44, 'x', 0},
         0,
         "",
         0},
        {"iap application", QueryKind::Iap, 0x03, {0x03, 0x04, 0x39, 0x04, 0x00, 0x00}, 1, "", 1},
        {"iap boot", QueryKind::Iap, 0x03, {0x03, 0x04, 0x39, 0x04, 0x00, 0x01}, 1, "", 2},
        {"iap without sub-code, boot", QueryKind::Iap, 0x0A, {0x0A, 0x03, 0x39, 0x01, 0x00}, 1, "", 2},
        {"iap without sub-code, application", QueryKind::Iap, 0x0A, {0x0A, 0x03, 0x39, 0x00, 0x00}, 1, "", 1},
        {"iap too short", QueryKind::Iap, 0x03, {0x03, 0x02, 0x39, 0x04}, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryAnswer answer;
        // Fills the answer with a nonzero pattern, so a text left without its terminating zero or
        // a type never set cannot match by luck.
        memset(&answer, 0x7F, sizeof answer);
        ASSERT_EQ(c.found, FindQueryAnswer(c.kind, c.header, c.bytes.data(), c.bytes.size(), &answer));
        // The fields are compared only when an answer was found; after a result of 0 the test
        // makes no demand on what they hold.
        if (c.found == 1) {
            EXPECT_EQ(c.text, answer.text);
            if (c.kind == QueryKind::Iap) {
                EXPECT_EQ(c.iapType, answer.iapType);
            }
        }
    }
}

}  // namespace
