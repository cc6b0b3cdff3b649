// The virtual touch and pen devices: described as data, then created
// through uinput.
#include "report/UinputDevice.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "report/ReportDevice.h"
#include "report/UinputAxes.h"

namespace {

void AddRequest(UinputSpec& layout, unsigned long request, int value) {
    if (layout.requestCount < kMaxUinputRequests)
        layout.requests[layout.requestCount++] = UinputRequest{request, value};
}

void AddAxis(UinputSpec& layout, int axis, int32_t minimum, int32_t maximum) {
    AddRequest(layout, UI_SET_ABSBIT, axis);
    layout.record.absmin[axis] = minimum;
    layout.record.absmax[axis] = maximum;
}

void StartSpec(UinputSpec& layout, const char* name, uint16_t product) {
    std::memset(&layout, 0, sizeof(layout));
    std::snprintf(layout.record.name, sizeof(layout.record.name), "%s", name);
    layout.record.id.bustype = BUS_VIRTUAL;
    layout.record.id.vendor = kVirtualVendor;
    layout.record.id.product = product;
    layout.record.id.version = 1;
}

// One lock for every reader and writer of the uinput path in the settings:
// several device threads set up at the same time.
pthread_mutex_t g_UinputPathLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void BuildTouchSpec(UinputSpec& layout, const DevParam& param, EventProtocol protocol,
                    const UinputEnvironment& env) {
    StartSpec(layout, env.unverified ? kUnverifiedDeviceName : kTouchDeviceName, kTouchProduct);
    AddRequest(layout, UI_SET_EVBIT, EV_ABS);
    AddAxis(layout, ABS_MT_POSITION_X, 0, param.ResolX != -1 ? param.ResolX : 4095);
    AddAxis(layout, ABS_MT_POSITION_Y, 0, param.ResolY != -1 ? param.ResolY : 4095);
    AddAxis(layout, ABS_MT_TOOL_TYPE, 0, 1);
    if (protocol != EventProtocol::TypeA) {
        if (protocol == EventProtocol::Slot)
            AddAxis(layout, ABS_MT_SLOT, 0, 20);
        AddAxis(layout, ABS_MT_TRACKING_ID, 0, 20);
        // The multi-sync emitter signals a lift only by its touch size: the
        // kernel drops events of axes a device does not declare, which would
        // leave every contact of these releases down.
        if (protocol == EventProtocol::AndroidMultiSync) {
            AddAxis(layout, ABS_MT_TOUCH_MAJOR, 0, 1);
            AddAxis(layout, ABS_MT_WIDTH_MAJOR, 0, 1);
        }
        if (param.VKEYEnable) {
            AddRequest(layout, UI_SET_EVBIT, EV_KEY);
            for (int i = 0; i < kVKeyCount; ++i)
                if (param.VKeyTable[i] != -1)
                    AddRequest(layout, UI_SET_KEYBIT, param.VKeyTable[i]);
        }
    }
    AddRequest(layout, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
}

void BuildPenSpec(UinputSpec& layout, const UinputEnvironment& env) {
    StartSpec(layout, env.unverified ? kUnverifiedDeviceName : kPenDeviceName, kPenProduct);
    AddRequest(layout, UI_SET_EVBIT, EV_ABS);
    AddAxis(layout, ABS_X, 0, 4095);
    AddAxis(layout, ABS_Y, 0, 4095);
    AddAxis(layout, ABS_MT_TOOL_TYPE, 0, 1);
    if ((env.kernelMajor > 2 && env.kernelMinor > 1) || env.androidMajor == 0) {
        AddAxis(layout, ABS_TILT_X, -6000, 6000);
        AddAxis(layout, ABS_TILT_Y, -6000, 6000);
    }
    AddAxis(layout, ABS_PRESSURE, 0, 1023);
    AddRequest(layout, UI_SET_EVBIT, EV_KEY);
    AddRequest(layout, UI_SET_KEYBIT, BTN_TOOL_PEN);
    AddRequest(layout, UI_SET_KEYBIT, BTN_TOOL_RUBBER);
    AddRequest(layout, UI_SET_KEYBIT, BTN_STYLUS);
    AddRequest(layout, UI_SET_KEYBIT, BTN_TOUCH);
    AddRequest(layout, UI_SET_KEYBIT, BTN_0);
    AddRequest(layout, UI_SET_EVBIT, EV_MSC);
    AddRequest(layout, UI_SET_MSCBIT, MSC_SCAN);
    AddRequest(layout, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
}

void BuildVirtualPhys(char* phys, int size, const char* address, const char* portPath, const char* suffix) {
    const bool known = address != nullptr && address[0] != 0 && std::strcmp(address, "NULL") != 0;
    std::snprintf(phys, (size_t)size, "%s/%s", known ? address : portPath, suffix);
}

namespace {

// A kernel that does not know UI_SET_PHYS gives the device no physical path;
// the device works as it did before.
void SetPhys(int fd, const UinputSpec& layout) {
    if (layout.phys[0] == 0)
        return;
    if (plat::Ioctl(fd, UI_SET_PHYS, const_cast<char*>(layout.phys)) >= 0)
        return;
    if (layout.logPhysRefusal)
        DLOG_ERR(DBG_MAIN, "The kernel refused the physical path %s of a virtual device; devices get none",
                 layout.phys);
}

}  // namespace

int CreateUinputFromSpec(int fd, const UinputSpec& layout, VirtualAxisTable* axes) {
    for (int i = 0; i < layout.requestCount; ++i) {
        // A capability the kernel refuses leaves the device without it; the
        // creation itself decides whether the device is usable.
        plat::Ioctl(fd, layout.requests[i].request,
                    reinterpret_cast<void*>(static_cast<long>(layout.requests[i].value)));
    }
    SetPhys(fd, layout);
    const AxisSetupPath path = SetUpUinputAxes(fd, layout);
    if (path == AxisSetupPath::None || plat::Ioctl(fd, UI_DEV_CREATE, nullptr) < 0) {
        DLOG_ERR(DBG_MAIN, "Unable to create UINPUT device.\n");
        return -1;
    }
    if (axes)
        ListSpecAxes(layout, path, *axes);
    return 0;
}

int OpenUinputNode(char* settingsPath, unsigned pathSize, bool assigned) {
    pthread_mutex_lock(&g_UinputPathLock);
    int fd = plat::Open(settingsPath, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        if (assigned) {
            DLOG_ERR(DBG_MAIN, "Unable to open assigned uninput path : %s", settingsPath);
            pthread_mutex_unlock(&g_UinputPathLock);
            return -1;
        }
        fd = plat::Open(kFallbackUinputPath, O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            // Neither node exists yet (the module may load later): the next
            // setup tries the configured node first again.
            DLOG_ERR(DBG_MAIN, "Unable to open %s & /dev/input/uinput ", kFallbackUinputPath);
            pthread_mutex_unlock(&g_UinputPathLock);
            return -1;
        }
        // The replacement stays: later devices try the node that exists first.
        std::snprintf(settingsPath, pathSize, "%s", kFallbackUinputPath);
    }
    DLOG(DBG_MAIN, " Uinput %s has been opened", settingsPath);
    pthread_mutex_unlock(&g_UinputPathLock);
    return fd;
}

namespace {

// The device's own verdict: the settings' bUnverifiedDevice may already
// carry that of another controller checked since.
UinputEnvironment EnvironmentOf(bool unverified) {
    return UinputEnvironment{AndroidVersionMajor, KernelVersionMajor, KernelVersionMinor, unverified};
}

// The device is built on a descriptor of its own and handed to the record
// under the point lock: the main thread may lift the contacts of a device
// whose removal it saw while the device's thread still creates them.
int CreateDevice(GlobalSettings& settings, plat::PointLock& pointLock, int& fd, const UinputSpec& layout,
                 VirtualAxisTable& axes) {
    const int node = OpenUinputNode(settings.UinputPath, sizeof(settings.UinputPath),
                                    (settings.CustomPathFlags & kUinputPathAssigned) != 0);
    if (node < 0)
        return -1;
    const int result = CreateUinputFromSpec(node, layout, &axes);
    pointLock.lock();
    fd = node;
    pointLock.unlock();
    return result;
}

void DestroyDevice(int& fd) {
    if (fd < 0)
        return;
    plat::Ioctl(fd, UI_DEV_DESTROY, nullptr);
    close(fd);
    fd = -1;
}

}  // namespace

int ReportCreateUinputTouch(ReportDevice& report, GlobalSettings& settings, bool unverified,
                            const char* physicalAddress, const char* devicePath) {
    UinputSpec layout;
    BuildTouchSpec(layout, report.Param, report.Uinput.Protocol, EnvironmentOf(unverified));
    SetSpecResolutions(layout, PanelResolutions(report, layout, ABS_MT_POSITION_X, ABS_MT_POSITION_Y));
    BuildVirtualPhys(layout.phys, sizeof(layout.phys), physicalAddress, devicePath, "touch");
    layout.logPhysRefusal = true;  // speaks for the pen too
    return CreateDevice(settings, report.PointMutex, report.Uinput.fdUinput, layout, report.Uinput.TouchAxes);
}

int ReportCreateUinputPen(ReportDevice& report, GlobalSettings& settings, bool unverified,
                          const char* physicalAddress, const char* devicePath) {
    UinputSpec layout;
    BuildPenSpec(layout, EnvironmentOf(unverified));
    SetSpecResolutions(layout, PanelResolutions(report, layout, ABS_X, ABS_Y));
    BuildVirtualPhys(layout.phys, sizeof(layout.phys), physicalAddress, devicePath, "pen");
    return CreateDevice(settings, report.PointMutex, report.Uinput.fdUinputPen, layout,
                        report.Uinput.PenAxes);
}

void ReportCloseUinput(ReportDevice& report) {
    DLOG(DBG_INIT, "Close Uinput device");
    DestroyDevice(report.Uinput.fdUinput);
    DestroyDevice(report.Uinput.fdUinputPen);
}
