// Frames on the real kernel's evdev: the contacts that a controller reports
// together reach a reader together, in one frame, right after the report,
// in every form that carries the number of contacts of its frame.
#include <functional>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

using Reports = std::function<std::vector<sim::Bytes>(const std::vector<sim::Contact>&)>;

std::string History(const std::vector<Frame>& frames) {
    std::string s;
    for (const Frame& f : frames)
        s += Describe(f) + " ";
    return s;
}

Frame FrameOf(const std::vector<sim::Contact>& contacts) {
    Frame f;
    for (const sim::Contact& c : contacts)
        if (c.down)
            f[c.id] = Touch{c.x, c.y};
    return f;
}

// Two fingers go down, move and lift, both in every report. After each
// report the reader must have seen exactly one new frame, and that frame
// must hold both fingers as the report had them: a finger one report late
// shows as a frame of its own or as a frame with its old position.
void TwoFingersTogether(UsbRig& rig, Result& r, const std::string& form, const Reports& reports) {
    const std::vector<std::vector<sim::Contact>> steps = {
        {{0, true, 800, 900}, {1, true, 2800, 2900}},
        {{0, true, 850, 950}, {1, true, 2750, 2850}},
        {{0, true, 900, 1000}, {1, true, 2700, 2800}},
        {{0, false, 900, 1000}, {1, false, 2700, 2800}},
    };
    rig.ResetTrackers();
    std::vector<Frame> expected;
    for (const auto& contacts : steps) {
        for (const sim::Bytes& report : reports(contacts))
            rig.Send(report);
        expected.push_back(FrameOf(contacts));
        const Frame& want = expected.back();
        rig.WaitTouch([&](const MtTracker& t) { return !t.Frames().empty() && t.Frames().back() == want; });
        if (!r.Check(rig.Mt().Frames() == expected, form + ": after the report of " + Describe(want) +
                                                        " the frames seen are exactly " + History(expected) +
                                                        "; seen: " + History(rig.Mt().Frames())))
            return;
    }
}

void RunFrames(Result& r) {
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    UsbRig rig(profile);
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    TwoFingersTogether(rig, r, "the parallel form (report 0x06)", [&](const std::vector<sim::Contact>& c) {
        return sim::ParallelFrame(c, sim::LogicalMax(profile, 0x06));
    });
    TwoFingersTogether(rig, r, "the wide form (report 0x17)", [&](const std::vector<sim::Contact>& c) {
        return sim::WideFrame(c, sim::LogicalMax(profile, 0x17));
    });
    if (!rig.Unplug(r))
        return;

    sim::ControllerSpec krt = sim::UsbMultiTouch();
    krt.typeName = "KRT7";
    krt.modelName = "KRT290F";  // series 11: report 4 carries two contacts and their count
    krt.series = 11;
    for (sim::ReportForm& f : krt.reports)
        if (f.id == 0x04)
            f.logicalMax = 4095;
    UsbRig rig2(krt);
    if (!rig2.Plug(r))
        return;
    TwoFingersTogether(
        rig2, r, "the two-contact form (report 0x04)", [&](const std::vector<sim::Contact>& c) {
            return std::vector<sim::Bytes>{sim::TwoContactReport(c, sim::LogicalMax(krt, 0x04))};
        });
}

}  // namespace

void RegisterFrameScenarios(std::vector<Scenario>& all) {
    all.push_back({"frames", "two fingers in one report reach the reader in one frame, right after it", true,
                   RunFrames});
}

}  // namespace guest
