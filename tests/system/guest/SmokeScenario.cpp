// The kernel's side of the simulator alone: a uhid controller becomes a
// hidraw node with our identity and descriptor, answers a command written to
// hidraw, and its node goes away when it is unplugged.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Scenarios.h"

namespace guest {

void RunUhidSmoke(Result& r) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    sim::UhidCarrier dev(profile);
    if (!r.Check(dev.Create() == 0, "UHID_CREATE2 on /dev/uhid"))
        return;
    std::string node;
    // The predicate stores each lookup in node, so when the wait succeeds the path to open is
    // already there. An empty string means that no node matches yet.
    bool found = WaitFor([&] { return !(node = FindHidraw(profile.phys)).empty(); }, 10000, &dev);
    if (!r.Check(found, "a hidraw node with our phys appears"))
        return;
    int fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (!r.Check(fd >= 0, "hidraw opens read-write"))
        return;
    struct hidraw_devinfo info = {};
    r.Check(ioctl(fd, HIDIOCGRAWINFO, &info) == 0 && info.vendor == 0x3C4D && info.product == profile.product,
            "HIDIOCGRAWINFO gives our vendor and product");
    char name[64] = {0};
    r.Check(ioctl(fd, HIDIOCGRAWNAME(64), name) >= 0 && profile.usbName == name,
            "HIDIOCGRAWNAME gives our name");
    int size = 0;
    struct hidraw_report_descriptor desc = {};
    bool got = ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0;
    // HIDIOCGRDESC reads the size field as the number of bytes to copy, so it must hold the result
    // of HIDIOCGRDESCSIZE before the second call.
    desc.size = uint32_t(size);
    got = got && ioctl(fd, HIDIOCGRDESC, &desc) == 0;
    r.Check(got && std::vector<uint8_t>(desc.value, desc.value + desc.size) == sim::BuildDescriptor(profile),
            "HIDIOCGRDESC gives our descriptor");
    const uint8_t query[] = {0x03, 0x01, 0x46};  // type name
    r.Check(write(fd, query, sizeof query) == ssize_t(sizeof query), "a command write to hidraw");
    uint8_t answer[65] = {0};
    ssize_t n = 0;
    WaitFor(
        [&] {
            // The descriptor is non-blocking, so read returns -1 while no report is queued and the
            // wait simply tries again.
            n = read(fd, answer, sizeof answer);
            return n > 0;
        },
        5000, &dev);
    // The length byte counts the command byte and the text: 1 + 8 = 9. With the report id and the
    // length byte in front, that makes at least 11 bytes.
    r.Check(n >= 11 && answer[0] == 0x03 && answer[1] == 9 && answer[2] == 0x46 &&
                std::string(reinterpret_cast<char*>(answer + 3), 8) == profile.typeName,
            "the type-name answer arrives as one input report of id 3");
    dev.Destroy();
    // Hang-up and error conditions end a poll even though only POLLIN is requested, so this
    // normally returns well before the 5 seconds are over.
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 5000);
    r.Check(read(fd, answer, sizeof answer) < 0, "a read after unplug fails");
    close(fd);
    r.Check(WaitFor([&] { return FindHidraw(profile.phys).empty(); }, 5000), "the hidraw node goes away");
}

}  // namespace guest
