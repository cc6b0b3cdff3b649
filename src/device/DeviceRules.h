// The decisions of the device object that need no descriptor: the kind of a
// port by its path, the parameter defaults, the event protocol and the
// firmware version test.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"

// Interface kind (0 USB, 1 RS-232, 2 PS/2) of a port path, or -1; *cmdHeader
// receives the command header of the kind and is left alone for -1.
int InterfaceKindOf(const char* path, uint8_t* cmdHeader);

// The parameters of a device without a block in the settings file.
void SetDevParamDefaults(DevParam& param, uint8_t useDriverCalib);

// The event protocol for EventType 0 (automatic): YRVE_Multi on kernels up to
// 2.6.35 and for controllers of series 8 and below, SLOT_Multi otherwise.
int8_t AutomaticEventType(int kernelMajor, int kernelMinor, int kernelPatch, int32_t series);

// Counts one empty wait of the receive loop on an RS-232 port. True when the
// removal check should be raised now: after 750 empty waits in a row, unless
// a check is already pending or the device has NoDeviceCheck set. The count
// starts again after each 750.
bool CountSilentSerialWait(int32_t* silentWaits, bool checkPending, int8_t noDeviceCheck);
constexpr int kSilentWaitsBeforeCheck = 750;

// Controllers whose firmware runs the challenge exchange: series 3 from
// firmware 1.12, series 4 from firmware 1.009.
bool NeedsVerification(int32_t series, const char* firmware);

// The format commands that the setup sends once the virtual devices exist.
struct SetupCommandPlan {
    bool setFeature;    // USB application firmware with a set-feature report
    bool disableRclk;   // USB application firmware without one
    bool setRawFormat;  // SendRawPoints 1
    bool setFormat;     // series below 3
};
SetupCommandPlan PlanSetupCommands(uint8_t devInterface, uint8_t iapType, uint8_t vendorReport,
                                   uint8_t setFeatureReport, int8_t sendRawPoints, int32_t series);
