// The global section of the settings file and the command-line results: one
// record, owned by main for the life of the process, shared by the manager
// and every device object.
#pragma once

#include <cstdint>

#include "base/PortPath.h"

constexpr const char* kIniFilePath = "/data/MirvakA.ini";
// The temp files of a settings rewrite: the daemon's, and mirvakctl's own, so
// that a rewrite by the one never renames a half-written file of the other.
constexpr const char* kIniTmpPath = "/data/MirvakA.tmp";
constexpr const char* kCtlIniTmpPath = "/data/MirvakA.ctl.tmp";
constexpr const char* kDaemonVersion = "2.5.6720.";
constexpr int kCustomSerialSlots = 5;
constexpr int kDevPidSlots = 10;
// The highest priority RxThreadPriority may take; 0 keeps the normal policy.
constexpr int kRxPriorityMax = 99;

struct GlobalSettings {
    uint8_t bKill;
    uint8_t bShowVersion;
    uint8_t bShowVersionFull;
    uint8_t bForce;
    uint8_t bHelp;
    char UinputPath[kPortPathMax];
    char CustomSerialPath[kCustomSerialSlots][kPortPathMax];
    char DevPID[kDevPidSlots][5];
    uint8_t CustomPathFlags;
    int32_t BaudRate;
    int32_t DeviceBaudRate;
    int32_t EngineParam;
    uint8_t bUnverifiedDevice;
    int8_t MaxDeviceNums;
    uint8_t DefaultIAPType;
    uint8_t ScanInterface;
    uint8_t UseDriverCalib;
    uint8_t SkipFirstByte;
    uint8_t ShiftByteBothEnd;
    uint8_t bForeground;  // option -n: do not detach
    // The group that may use the daemon's event nodes and tool pipes ("" for
    // none: they stay open to every user), and its number once resolved
    // (bAccessGroup 1). A zeroed record has none.
    char AccessGroup[64];
    uint8_t bAccessGroup;
    uint32_t AccessGid;
    // SCHED_FIFO priority of the receive loops (1-99); 0 keeps the normal
    // policy.
    int32_t RxThreadPriority;
};

// The access group's number, or -1 when there is none.
inline int32_t AccessGidOf(const GlobalSettings& settings) {
    return settings.bAccessGroup ? (int32_t)settings.AccessGid : -1;
}

// Resolves AccessGroup (a group name from the group database, or a number)
// into AccessGid. 0 when there is a group or none was asked for, -1 (logged)
// when the name is unknown: the nodes and pipes then keep their open modes.
int ResolveAccessGroup(GlobalSettings& settings);

void LoadDefaultSettings(GlobalSettings& settings);
void ReadGlobalSettings(GlobalSettings& settings);
void PrintGlobalSettings(const GlobalSettings& settings);
