// The two virtual input devices, described as data (the legacy uinput setup
// record plus the capability requests in order) and then created.
#pragma once

#include <linux/uinput.h>

#include <cstdint>

#include "base/PortPath.h"
#include "config/DeviceParamRecord.h"
#include "report/ReportState.h"
#include "report/VirtualAxes.h"

constexpr const char* kDefaultUinputPath = "/dev/input/uinput";
constexpr const char* kFallbackUinputPath = "/dev/uinput";
constexpr const char* kTouchDeviceName = "OrvaneTouch_VirtualDevice";
constexpr const char* kPenDeviceName = "OrvaneTouch_VirtualPen";
constexpr const char* kUnverifiedDeviceName = "YRVE virtual device";
constexpr uint16_t kVirtualVendor = 0x3C4D;
constexpr uint16_t kTouchProduct = 0x0020;
constexpr uint16_t kPenProduct = 0x0030;
constexpr uint8_t kUinputPathAssigned = 0x02;  // bit of CustomPathFlags

struct UinputRequest {
    unsigned long request;  // UI_SET_EVBIT, UI_SET_ABSBIT, ...
    int value;
};

constexpr int kMaxUinputRequests = 40;

// Room for a whole physical address (a serial port path) and the device's
// suffix.
constexpr int kPhysSize = (int)kPortPathMax + 8;

struct UinputSpec {
    struct uinput_user_dev record;
    UinputRequest requests[kMaxUinputRequests];
    int requestCount;
    // The physical path the device reports (UI_SET_PHYS); empty: none.
    char phys[kPhysSize];
    // Log a refused physical path: set on one device of each controller, so
    // that an old kernel gives one entry per controller.
    bool logPhysRefusal;
    // Units per millimetre (per radian for tilt) of each absolute axis.
    int32_t resolution[ABS_CNT];
};

// What the system knows that changes the devices.
struct UinputEnvironment {
    int androidMajor;
    int kernelMajor;
    int kernelMinor;
    bool unverified;  // bUnverifiedDevice
};

// The touch device declares the axes of the device's event protocol, the
// one its emitters write.
void BuildTouchSpec(UinputSpec& layout, const DevParam& param, EventProtocol protocol,
                    const UinputEnvironment& env);
void BuildPenSpec(UinputSpec& layout, const UinputEnvironment& env);

// The physical path of a virtual device: its controller's address (the
// hidraw phys of a USB controller, the port path of a serial or PS/2 one)
// and a suffix that tells the touch device from the pen ("touch", "pen").
// A controller without a known address ("NULL" or empty) is named by its
// port path, so two panels always differ.
void BuildVirtualPhys(char* phys, int size, const char* address, const char* portPath, const char* suffix);

// Sends the capability requests, sets the device up (UI_DEV_SETUP and
// UI_ABS_SETUP with the resolutions, else the legacy record) and creates it.
// axes, when given, receives the axes and the way they were set up.
// 0 on success, -1 on failure (the descriptor stays open).
int CreateUinputFromSpec(int fd, const UinputSpec& layout, VirtualAxisTable* axes = nullptr);

// Opens the uinput node for a new virtual device: the path in settingsPath
// (shared by all device threads, read and replaced under one process-wide
// lock) and, unless it was assigned, the fallback that then replaces it.
// Returns the descriptor or -1, with the failure logged.
int OpenUinputNode(char* settingsPath, unsigned pathSize, bool assigned);
