// Defaults, the global section of the settings file and its log print.
#include "config/GlobalSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/GlobalSection.h"
#include "config/SettingsKeys.h"
#include "config/WordReader.h"
#include "daemon/DebugLog.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kFileMarker = "[MirvakA.ini]";
constexpr const char* kStringMarker = "[String]";
constexpr const char* kDefaultWord = "default";

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    snprintf(field, N, "%s", text);
}

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool EndsStringSection(const char* key) {
    return StartsWith(key, "[Device") || strcmp(key, "[EndOfFile]") == 0;
}

void ApplyIntegerPair(const char* key, int value, GlobalSettings& settings) {
    if (strcmp(key, "ShowDebugPosition") == 0)
        ShowDebugPosition = static_cast<uint8_t>(value);
    else if (strcmp(key, "BaudRate") == 0)
        settings.BaudRate = value;
    else if (strcmp(key, "EngineParam") == 0)
        settings.EngineParam = value;
    else if (strcmp(key, "DeviceNums") == 0)
        settings.MaxDeviceNums = static_cast<int8_t>(static_cast<uint8_t>(value));
    else if (strcmp(key, "UseDriverCalib") == 0)
        settings.UseDriverCalib = value != 0;
    else if (strcmp(key, "SkipFirstByte") == 0)
        settings.SkipFirstByte = value != 0;
    else if (strcmp(key, "ShiftByteBothEnd") == 0)
        settings.ShiftByteBothEnd = value != 0;
    else if (strcmp(key, "ScanInterface") == 0)
        settings.ScanInterface = static_cast<uint8_t>(value);
}

// The pairs up to "[String]". A pair whose number word is not a number is
// dropped whole, and the word after it is the next key, so one bad value
// cannot shift every later pair.
void ReadIntegerSection(FILE* file, GlobalSettings& settings) {
    char key[kWordSize];
    char value[kWordSize];
    if (!ReadWord(file, key) || strcmp(key, kStringMarker) == 0)
        return;
    if (!ReadWord(file, value))
        return;
    unsigned int bits;
    if (strcmp(key, "DebugEnableBits") == 0 && ParseHexWord(value, &bits) == 0)
        DebugEnableBits = bits;

    while (ReadWord(file, key) && strcmp(key, kStringMarker) != 0) {
        if (!ReadWord(file, value))
            return;
        int number;
        if (ParseDecimalWord(value, &number) != 0 || number == -1)
            continue;
        ApplyIntegerPair(key, number, settings);
    }
}

void ApplyStringPair(const char* key, const char* value, GlobalSettings& settings, int& serialSlots,
                     int& pidSlots) {
    if (strstr(key, "SerialPath")) {
        if (serialSlots < kCustomSerialSlots) {
            CopyText(settings.CustomSerialPath[serialSlots++], value);
            settings.CustomPathFlags |= 0x1;
        }
    } else if (strcmp(key, "UinputPath") == 0) {
        CopyText(settings.UinputPath, value);
        settings.CustomPathFlags |= 0x2;
    } else if (strcmp(key, "AccessGroup") == 0) {
        CopyText(settings.AccessGroup, value);
    } else if (strstr(key, "DevPID")) {
        if (pidSlots >= kDevPidSlots)
            return;
        if (strlen(value) <= 4) {
            CopyText(settings.DevPID[pidSlots], value);
            DLOG(DBG_MAIN, "Device[%d] PID [%s] was set to add to module.", pidSlots, value);
            ++pidSlots;
        } else {
            DLOG(DBG_MAIN, "The PID [%s] is an incorrect form. As a result, skip this PID.", value);
        }
    }
}

void ReadStringSection(FILE* file, GlobalSettings& settings) {
    char key[kWordSize];
    char value[kWordSize];
    int serialSlots = 0;
    int pidSlots = 0;
    while (ReadWord(file, key) && !EndsStringSection(key)) {
        if (!ReadWord(file, value))
            return;
        if (strcmp(value, kDefaultWord) == 0)
            continue;
        ApplyStringPair(key, value, settings, serialSlots, pidSlots);
    }
}

}  // namespace

int ParseHexWord(const char* word, unsigned int* value) {
    if (!isxdigit(static_cast<unsigned char>(word[0])))
        return -1;
    errno = 0;
    char* end = nullptr;
    unsigned long long number = strtoull(word, &end, 16);
    if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull)
        return -1;
    *value = static_cast<unsigned int>(number);
    return 0;
}

int ParseDecimalWord(const char* word, int* value) {
    const char* digits = (word[0] == '-' || word[0] == '+') ? word + 1 : word;
    if (!isdigit(static_cast<unsigned char>(digits[0])))
        return -1;
    errno = 0;
    char* end = nullptr;
    long long number = strtoll(word, &end, 10);
    if (errno != 0 || *end != '\0' || number < INT_MIN || number > INT_MAX)
        return -1;
    *value = static_cast<int>(number);
    return 0;
}

void LoadDefaultSettings(GlobalSettings& settings) {
    memset(&settings, 0, sizeof(settings));
    ApplyGlobalDefaults(settings, DebugEnableBits, ShowDebugPosition);
    settings.DefaultIAPType = 1;  // IAP_FW, as the USB and RS-232 passes set it
    MakeLogFileName();
}

void ReadGlobalSection(FILE* file, GlobalSettings& settings) {
    char marker[kWordSize];
    if (!ReadWord(file, marker) || strcmp(marker, kFileMarker) != 0) {
        DLOG_ERR(DBG_MAIN, "Found invalid .ini file: %s, set to default.", marker);
        return;
    }
    ReadIntegerSection(file, settings);
    ReadStringSection(file, settings);
}

void ReadGlobalSettings(GlobalSettings& settings) {
    int fd = plat::Open(kIniFilePath, O_RDONLY | O_CLOEXEC);
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
        if (fd >= 0)
            close(fd);
        DLOG_ERR(DBG_MAIN, "Failed to open the file: %s, set parameter to default.", kIniFilePath);
        return;
    }
    DLOG(DBG_MAIN, "File: read - %s", kIniFilePath);
    ReadGlobalSection(file, settings);
    fclose(file);
}

void PrintGlobalSettings(const GlobalSettings& settings) {
    DLOG(DBG_MAIN, "Daemon Version: [%s]", kDaemonVersion);
    DLOG(DBG_PARAM, "DebugMode[%X], ShowDebugPosition[%x]", DebugEnableBits, ShowDebugPosition);
    DLOG(DBG_PARAM, "MaxDeviceNums[%d], ScanInterface[%d], DeviceBaudRate[%d]", settings.MaxDeviceNums,
         static_cast<int8_t>(settings.ScanInterface), settings.DeviceBaudRate);
    DLOG(DBG_PARAM, "UseDriverCalib[%d]", settings.UseDriverCalib);
    DLOG(DBG_PARAM, "SkipFirstByte[%d]", settings.SkipFirstByte);
    DLOG(DBG_PARAM, "ShiftByteBothEnd[%d]", settings.ShiftByteBothEnd);
    for (int slot = 0; slot < kCustomSerialSlots; ++slot) {
        if (strcmp(settings.CustomSerialPath[slot], kDefaultWord) != 0)
            DLOG(DBG_PARAM, "CustomSerialPath[%d] = %s", slot, settings.CustomSerialPath[slot]);
    }
    DLOG(DBG_PARAM, "UinputPath = %s", settings.UinputPath);
    if (settings.AccessGroup[0])
        DLOG(DBG_PARAM, "AccessGroup = %s (%d)", settings.AccessGroup, AccessGidOf(settings));
}
