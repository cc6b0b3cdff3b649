// EVIOCSABS on the event nodes of devices created with the legacy record.
#include "device/NodeResolutions.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "device/EventNodeAccess.h"
#include "report/UinputAxes.h"
#include "report/UinputDevice.h"

namespace {

constexpr int kMaxCandidates = 16;

int OpenEventNode(int number) {
    char logical[64];
    std::snprintf(logical, sizeof(logical), "/dev/input/event%d", number);
    return plat::Open(logical, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool NodeIs(int fd, uint16_t vendor, uint16_t product, const char* phys) {
    struct input_id id;
    std::memset(&id, 0, sizeof(id));
    if (plat::Ioctl(fd, EVIOCGID, &id) < 0 || id.vendor != vendor || id.product != product)
        return false;
    if (phys == nullptr || phys[0] == 0)
        return true;
    char nodePhys[kPhysSize];
    std::memset(nodePhys, 0, sizeof(nodePhys));
    if (plat::Ioctl(fd, EVIOCGPHYS(sizeof(nodePhys) - 1), nodePhys) < 0)
        return false;
    return std::strcmp(nodePhys, phys) == 0;
}

// 0 when the device's axes carry their resolutions.
int SetDeviceResolutions(int uinputFd, VirtualAxisTable& axes, uint16_t product, const char* phys) {
    if (axes.path != AxisSetupPath::Legacy || axes.resolutionsSet)
        return 0;
    int candidates[kMaxCandidates];
    const int count = FindEventNodes(uinputFd, candidates, kMaxCandidates);
    const int number = PickEventNode(candidates, count, kVirtualVendor, product, phys);
    if (number < 0)
        return -1;
    const int fd = OpenEventNode(number);
    if (fd < 0)
        return -1;
    const int result = SetNodeResolutions(fd, axes);
    close(fd);
    axes.resolutionsSet = result == 0;
    if (result == 0)
        DLOG(DBG_INIT, "Resolutions of /dev/input/event%d set through EVIOCSABS", number);
    return result;
}

}  // namespace

int PickEventNode(const int* candidates, int count, uint16_t vendor, uint16_t product, const char* phys) {
    for (int i = 0; i < count; ++i) {
        const int fd = OpenEventNode(candidates[i]);
        if (fd < 0)
            continue;
        const bool match = NodeIs(fd, vendor, product, phys);
        close(fd);
        if (match)
            return candidates[i];
    }
    return -1;
}

int SetLegacyNodeResolutions(VirtualDevices& devices, const char* physicalAddress, const char* devicePath) {
    char touchPhys[kPhysSize], penPhys[kPhysSize];
    BuildVirtualPhys(touchPhys, sizeof(touchPhys), physicalAddress, devicePath, "touch");
    BuildVirtualPhys(penPhys, sizeof(penPhys), physicalAddress, devicePath, "pen");
    const int touch = SetDeviceResolutions(devices.fdUinput, devices.TouchAxes, kTouchProduct, touchPhys);
    const int pen = SetDeviceResolutions(devices.fdUinputPen, devices.PenAxes, kPenProduct, penPhys);
    if (touch == 0 && pen == 0)
        return 0;
    DLOG_ERR(
        DBG_INIT,
        "The kernel took neither UI_ABS_SETUP nor EVIOCSABS: the virtual devices of %s have no resolution",
        devicePath);
    return -1;
}
