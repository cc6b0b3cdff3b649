// Two touch panels on one machine: the system tells their virtual devices
// apart by physical path, and each tool pipe pair reaches its own controller.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

struct InputNode {
    std::string name;
    std::string phys;
};

// Probes event0 to event31 by number and skips gaps, since an unplugged device can leave a hole
// before later nodes. A failed ioctl leaves its zeroed buffer, so that field is an empty string.
std::vector<InputNode> InputNodes() {
    std::vector<InputNode> nodes;
    for (int i = 0; i < 32; ++i) {
        std::string path = "/dev/input/event" + std::to_string(i);
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char name[128] = {0}, phys[128] = {0};
        ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
        ioctl(fd, EVIOCGPHYS(sizeof phys - 1), phys);
        nodes.push_back({name, phys});
        close(fd);
    }
    return nodes;
}

// Sorted because node numbers need not follow the order of the physical paths; the result can then
// be compared with a fixed list. Equal paths are kept, so a doubled device shows up.
std::vector<std::string> PhysOf(const std::string& name) {
    std::vector<std::string> all;
    for (const InputNode& n : InputNodes())
        if (n.name == name)
            all.push_back(n.phys);
    std::sort(all.begin(), all.end());
    return all;
}

// Serves both controllers until cond holds.
bool ServeBoth(sim::UhidCarrier& a, sim::UhidCarrier& b, const std::function<bool()>& cond, int timeoutMs) {
    int64_t end = sim::NowMs() + timeoutMs;
    while (!cond()) {
        if (sim::NowMs() > end)
            return false;
        // Both controllers are served in turn on this one thread, in short steps, so that neither
        // waits long for the other. The guards let the same loop run before the second is plugged
        // and after it is gone.
        if (a.Created())
            a.Pump(5);
        if (b.Created())
            b.Pump(5);
    }
    return true;
}

bool SetUp(sim::UhidCarrier& c) {
    return c.Protocol().Format() == 7;  // RCLK disabled: the last setup command
}

// The firmware text a query through the pair (in, out) brings back.
std::string AskFirmware(sim::UhidCarrier& a, sim::UhidCarrier& b, const std::string& in,
                        const std::string& out) {
    // Opened before the query is sent so that the reader is in place when the answer comes.
    // Without blocking, opening a pipe for reading succeeds even if nobody writes to it yet.
    int toolOut = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    // This text equals no firmware version, so the caller's comparison fails and its cause stays
    // readable.
    if (toolOut < 0)
        return "(no " + out + ")";
    uint8_t packet[64];
    // Ends at an empty pipe (-1) as well as at one without a writer (0). Without it a late answer
    // to an earlier query could pass for this one.
    while (read(toolOut, packet, sizeof packet) > 0) {
        // what an earlier query left behind
    }
    std::string answer;
    // The shell's printf turns the octal escapes into the bytes 0x03 0x01 0x44: report, length,
    // command. No controller is served while Sh runs, so the write has to finish without their
    // help.
    if (Sh("printf '\\003\\001\\104' > " + in) == 0) {
        ServeBoth(
            a, b,
            [&] {
                memset(packet, 0, sizeof packet);
                ssize_t got = read(toolOut, packet, sizeof packet);
                // The length byte counts the command and the text. "1.11" comes as 03 05 44 and
                // four characters: 5 + 2 = 7 bytes must have arrived, and 5 - 1 = 4 are taken from
                // offset 3. Other packets are dropped and polling goes on.
                if (got >= 3 && packet[0] == 0x03 && packet[2] == 0x44 && packet[1] >= 1 &&
                    packet[1] + 2 <= got)
                    answer.assign(reinterpret_cast<const char*>(packet + 3), packet[1] - 1);
                return !answer.empty();
            },
            10000);
    }
    close(toolOut);
    // Empty when the write failed or no answer came within 10 seconds.
    return answer;
}

// The two panels differ only in physical path and firmware text: the path tells whose virtual
// device a node is, the text tells which controller answered a query.
sim::ControllerSpec Panel(const std::string& phys, const std::string& fw) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.phys = phys;
    profile.fwVersion = fw;
    return profile;
}

void RunTwoPanels(Result& r) {
    const std::string physA = "usb-0000:00:14.0-2/input0", physB = "usb-0000:00:14.0-3/input0";
    sim::UhidCarrier a(Panel(physA, "1.11")), b(Panel(physB, "2.22"));
    UsbRig rig(sim::UsbMultiTouch());  // starts the daemon; its own controller stays unplugged
    if (!rig.StartDaemon(r, GlobalOnlySettings()))
        return;
    // The short-circuit keeps the order: the second controller is created only after the first is
    // fully set up, which decides who gets the unsuffixed pipes.
    if (!r.Check(a.Create() == 0, "plug the first controller") ||
        !r.Check(ServeBoth(
                     a, b, [&] { return SetUp(a); }, 60000),
                 "the first controller is set up"))
        return;
    // Waits for both touch devices too, as PhysOf below looks just once and would miss a node that
    // appears later.
    if (!r.Check(b.Create() == 0, "plug the second controller") ||
        !r.Check(ServeBoth(
                     a, b, [&] { return SetUp(b) && CountInputDevices(kTouchName) == 2; }, 60000),
                 "the second controller is set up beside the first"))
        return;

    const std::vector<std::string> touch = PhysOf(kTouchName), pen = PhysOf(kPenName);
    r.Check(touch == std::vector<std::string>{physA + "/touch", physB + "/touch"},
            "EVIOCGPHYS of the two touch devices names their controllers: got " +
                (touch.empty() ? std::string("none")
                               : touch.front() + (touch.size() > 1 ? ", " + touch[1] : "")));
    r.Check(pen == std::vector<std::string>{physA + "/pen", physB + "/pen"},
            "EVIOCGPHYS of the two pen devices names their controllers");

    // The first controller set up holds the unsuffixed pair, the second the
    // pair of its block (block 1: the file had none when it came).
    for (int round = 0; round < 6; ++round) {
        // Alternating between the pairs for six rounds shows an answer that strays to the other
        // pair, as the wrong version or as an empty text. A failed round is recorded and the rest
        // still run.
        r.Check(AskFirmware(a, b, "/data/OrvanePipe_in", "/data/OrvanePipe_out") == "1.11",
                "round " + std::to_string(round) + ": /data/OrvanePipe_in reaches the first controller");
        r.Check(AskFirmware(a, b, "/data/OrvanePipe_in1", "/data/OrvanePipe_out1") == "2.22",
                "round " + std::to_string(round) + ": /data/OrvanePipe_in1 reaches the second controller");
    }

    b.Destroy();
    // The count has to fall from 2 to exactly 1, so losing the first controller's touch device as
    // well would fail here.
    r.Check(ServeBoth(
                a, b, [] { return CountInputDevices(kTouchName) == 1; }, 30000),
            "the second controller's devices go at its unplug");
    r.Check(ServeBoth(
                a, b, [] { return access("/data/OrvanePipe_in1", F_OK) != 0; }, 30000),
            "its pipe pair goes with it");
    // Asked only after the second pair is gone, to show that its removal did not take down or
    // renumber the first.
    r.Check(AskFirmware(a, b, "/data/OrvanePipe_in", "/data/OrvanePipe_out") == "1.11",
            "the first controller keeps the unsuffixed pair");
}

}  // namespace

void RegisterPanelScenarios(std::vector<Scenario>& all) {
    all.push_back(
        {"two-panels",
         "two controllers: virtual devices told apart by phys, each pipe pair reaches its controller", true,
         RunTwoPanels});
}

}  // namespace guest
