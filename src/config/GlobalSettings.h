// The global section of the settings file and the command-line results: one
// record, owned by main for the life of the process, shared by the manager
// and every device object.
#pragma once

#include <cstdint>

constexpr const char* kIniFilePath = "/data/MirvakA.ini";
constexpr const char* kIniTmpPath = "/data/MirvakA.tmp";
constexpr const char* kDaemonVersion = "2.5.6720.";
constexpr int kCustomSerialSlots = 5;
constexpr int kDevPidSlots = 10;

struct GlobalSettings {
    uint8_t bKill;
    uint8_t bShowVersion;
    uint8_t bShowVersionFull;
    uint8_t bForce;
    uint8_t bHelp;
    char UinputPath[64];
    char CustomSerialPath[kCustomSerialSlots][64];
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
};

void LoadDefaultSettings(GlobalSettings& settings);
void ReadGlobalSettings(GlobalSettings& settings);
void PrintGlobalSettings(const GlobalSettings& settings);
