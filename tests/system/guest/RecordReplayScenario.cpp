// mirvakctl record beside the daemon, then mirvakctl replay of what it
// wrote: the daemon must turn the replayed controller into the same event
// streams as the controller that was recorded.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"
#include "SimReports.h"

namespace guest {

namespace {

// RunRecordReplay compares the process's exit status and quotes its output files in failed checks,
// so both runs of this program get an output file of their own.
const char kCtl[] = "/bin/mirvakctl";
const char kRecording[] = "/tmp/stroke.rec";
const char kRecordOut[] = "/tmp/record.out";
const char kReplayOut[] = "/tmp/replay.out";

// Forks and runs args, whose first entry must be a full path because execv does not search PATH.
// Both stdout and stderr of the child go to outPath, so a failed check can quote what the program
// said. The caller owns the child and has to end it with Reap.
pid_t Spawn(const std::vector<std::string>& args, const char* outPath) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    FILE* out = freopen(outPath, "w", stdout);
    if (out)
        dup2(fileno(stdout), 2);
    // execv wants char* but leaves the strings as they are; args keeps them alive until the new
    // program replaces this process.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers it
    // inherited from the test program, and 127 comes back through Reap as a status other than 0.
    _exit(127);
}

// Waits for the child to end; its exit status, -1 when it did not end in time.
int Reap(pid_t pid, int timeoutMs) {
    // waitpid gives 0 while the child still runs and its pid once it has ended, so got, not the
    // result of WaitFor, tells the two cases apart below.
    int status = -1, got = 0;
    WaitFor([&] { return (got = waitpid(pid, &status, WNOHANG)) == pid; }, timeoutMs);
    if (got != pid) {
        // SIGKILL cannot be caught, so the blocking waitpid after it returns and no zombie is
        // left.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // A child ended by a signal also gives -1, so -1 does not always mean a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both strokes as the controller sends them: a two-finger stroke in the
// wide multi-touch form, then a pen that hovers, touches, presses the barrel
// button and leaves.
std::vector<sim::Bytes> Strokes() {
    std::vector<sim::Bytes> all;
    // Each entry changes the touch state once: one finger, two fingers, both moved, slot 1 alone,
    // none. That makes the five distinct frames the touch wait in RunRecordReplay asks for.
    const std::vector<std::vector<sim::Contact>> frames = {
        {{0, true, 1000, 1000}},
        {{0, true, 1000, 1000}, {1, true, 3000, 3000}},
        {{0, true, 1100, 1100}, {1, true, 2900, 2900}},
        {{0, false, 1100, 1100}, {1, true, 2800, 2800}},
        {{1, false, 2800, 2800}},
    };
    for (const auto& f : frames)
        for (const sim::Bytes& p : sim::WideFrame(f, 4095))
            all.push_back(p);
    // The one sample is carried from report to report, so each step sets only what changes. Five
    // reports come out, matching the five pen frames waited for.
    sim::PenSample s;
    s.x = 800;
    s.y = 900;
    all.push_back(sim::PenReport(s));
    s.tip = true;
    s.pressure = 300;
    s.tiltX = -20;
    s.tiltY = 15;
    all.push_back(sim::PenReport(s));
    s.x = 1800;
    s.y = 1900;
    s.pressure = 700;
    s.barrel = true;
    all.push_back(sim::PenReport(s));
    // The tip lifts while the pen is still in range, and only the next report takes it away, so
    // the lift and the leaving give separate frames.
    s.tip = false;
    s.barrel = false;
    s.pressure = 0;
    all.push_back(sim::PenReport(s));
    s.inRange = false;
    all.push_back(sim::PenReport(s));
    return all;
}

// This text is what the two runs are compared by, so a PenFrame field left out here would no
// longer be compared. A frame reads like [pen1 rub0 touch1 st0 800,900 p300 t-20,15].
std::string DescribePen(const PenFrame& f) {
    char b[160];
    snprintf(b, sizeof b, "[pen%d rub%d touch%d st%d %d,%d p%d t%d,%d]", f.toolPen, f.toolRubber, f.touch,
             f.stylus, f.x, f.y, f.pressure, f.tiltX, f.tiltY);
    return b;
}

std::string PenHistory(const std::vector<PenFrame>& frames) {
    std::string s;
    for (const PenFrame& f : frames)
        s += DescribePen(f) + " ";
    return s;
}

std::string TouchHistory(const std::vector<Frame>& frames) {
    std::string s;
    for (const Frame& f : frames)
        s += Describe(f) + " ";
    return s;
}

// The frames of both devices of one run.
struct Streams {
    std::vector<Frame> touch;
    std::string pen;  // described frames: PenFrame has no comparison
    size_t penFrames = 0;
};

// One daemon serves two controllers in turn: first the simulated one while mirvakctl records it,
// then the replay of that recording. The first run's streams are kept in first and serve as the
// expected result for the second.
void RunRecordReplay(Result& r) {
    sim::ControllerSpec profile = sim::UsbPen();
    const std::vector<sim::Bytes> reports = Strokes();
    Streams first;
    {
        UsbRig rig(profile);
        if (!rig.StartDaemon(r) || !rig.Plug(r))
            return;
        std::string hidraw = FindHidraw(profile.phys);
        if (!r.Check(!hidraw.empty(), "the controller has a hidraw node"))
            return;
        // An old recording would already hold the header line waited for below, and the strokes
        // would start before the new recorder listens.
        unlink(kRecording);
        pid_t rec =
            Spawn({kCtl, "record", "--count", std::to_string(reports.size()), "--type", profile.typeName,
                   "--model", profile.modelName, "--fw", profile.fwVersion, "--iap", "1", hidraw, kRecording},
                  kRecordOut);
        // The header is written once the node is open: reports from then on
        // reach the recorder.
        bool recording = WaitFor([] { return ReadFile(kRecording).find("\niap: 1\n") != std::string::npos; },
                                 20000, &rig.Dev());
        if (!r.Check(recording, "mirvakctl record opens the node and writes the header; it said: " +
                                    ReadFile(kRecordOut))) {
            // The recorder would go on waiting for reports that never come, so the timeout of 1 ms
            // makes Reap kill it almost at once.
            Reap(rec, 1);
            return;
        }
        // Frames from before the strokes must not count, as the replay is compared from empty
        // trackers.
        rig.ResetTrackers();
        for (const sim::Bytes& b : reports) {
            rig.Send(b);
            rig.Serve(20);
        }
        // The two waits can follow each other because WaitTouch feeds the pen tracker as well; pen
        // frames read during the first wait are still there for the second.
        bool seen = rig.WaitTouch([](const MtTracker& t) {
            return t.Frames().size() >= 5 && t.Now().empty();
        }) && rig.WaitPen([](const PenTracker& t) { return t.Frames().size() >= 5; });
        r.Check(seen, "the recorded strokes reach both devices; touch: " + TouchHistory(rig.Mt().Frames()) +
                          " pen: " + PenHistory(rig.PenState().Frames()));
        int status = Reap(rec, 20000);
        r.Check(status == 0, "mirvakctl record ends after --count reports with status 0 (got " +
                                 std::to_string(status) + "): " + ReadFile(kRecordOut));
        // Copied out because the rig and its trackers end with this block.
        first.touch = rig.Mt().Frames();
        first.pen = PenHistory(rig.PenState().Frames());
        first.penFrames = rig.PenState().Frames().size();
        // The replayed controller brings up devices of the same names, so the old ones must be
        // gone first, or the wait for the replay's devices would find them.
        rig.Unplug(r);
        if (!r.Ok())
            return;
    }
    std::string text = ReadFile(kRecording);
    size_t lines = 0;
    // A report is a line that starts with '+'. Searching for the line break too keeps a '+' inside
    // a line from counting.
    for (size_t at = text.find("\n+"); at != std::string::npos; at = text.find("\n+", at + 1))
        ++lines;
    r.Check(lines == reports.size(), "the recording holds every report (" + std::to_string(lines) + " of " +
                                         std::to_string(reports.size()) + ")");
    // The line breaks on both sides make each pattern match a whole line, so a longer name that
    // merely starts with the right one does not pass.
    r.Check(text.find("\nname: " + profile.usbName + "\n") != std::string::npos &&
                text.find("\nphys: " + profile.phys + "\n") != std::string::npos &&
                text.find("\nid: 3c4d:0022\n") != std::string::npos,
            "the header names the controller as hidraw does: " + text.substr(0, 200));

    // The replay: the daemon still runs and takes the replayed controller
    // for a new one.
    pid_t play = Spawn({kCtl, "replay", "--on-signal", kRecording}, kReplayOut);
    bool up = WaitFor([] { return InputDeviceExists(kTouchName) && InputDeviceExists(kPenName); }, 60000);
    if (!r.Check(up, "the daemon serves the replayed controller; replay said: " + ReadFile(kReplayOut))) {
        kill(play, SIGTERM);
        Reap(play, 20000);
        return;
    }
    EventReader touch, pen;
    r.Check(touch.Open(kTouchName) == 0 && pen.Open(kPenName) == 0, "the virtual devices open");
    MtTracker mt;
    PenTracker pt;
    // A reader gets only the events sent after it opened the device, so the replay is held back
    // until both readers are open.
    kill(play, SIGUSR1);
    bool same = WaitFor(
        [&] {
            touch.Drain();
            pen.Drain();
            mt.Apply(touch.Events());
            pt.Apply(pen.Events());
            // The counts only tell when to stop reading; the checks below compare the content, so
            // a surplus frame read by then fails them.
            return mt.Frames().size() >= first.touch.size() && pt.Frames().size() >= first.penFrames;
        },
        30000);
    r.Check(same, "the replayed strokes reach both devices; replay said: " + ReadFile(kReplayOut));
    // A Frame holds slots and positions but no tracking IDs, so the IDs may differ between the
    // runs.
    r.Check(mt.Frames() == first.touch, "the touch frames of the replay equal the recorded run's: recorded " +
                                            TouchHistory(first.touch) + " replayed " +
                                            TouchHistory(mt.Frames()));
    r.Check(PenHistory(pt.Frames()) == first.pen,
            "the pen frames of the replay equal the recorded run's: recorded " + first.pen + " replayed " +
                PenHistory(pt.Frames()));
    // A signal unplugs the replayed controller; the daemon lets its devices go.
    kill(play, SIGTERM);
    int status = Reap(play, 20000);
    r.Check(status == 0,
            "mirvakctl replay ends on SIGTERM with status 0 (got " + std::to_string(status) + ")");
    r.Check(WaitFor([] { return !InputDeviceExists(kTouchName) && !InputDeviceExists(kPenName); }, 30000),
            "the daemon removes its devices when the replay ends");
}

}  // namespace

void RegisterRecordReplayScenarios(std::vector<Scenario>& all) {
    all.push_back(
        {"record-replay",
         "mirvakctl records a controller beside the daemon and replays it into the same event streams", true,
         RunRecordReplay});
}

}  // namespace guest
