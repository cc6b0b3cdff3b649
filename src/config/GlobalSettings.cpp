// Defaults, the global section of the settings file and its log print.
#include "config/GlobalSettings.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "config/GlobalSection.h"
#include "config/SettingsKeys.h"
#include "config/SettingsOpen.h"
#include "config/WordReader.h"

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

// Stored as read, like every key; the receive loops clamp it.
void ApplyRxThreadPriority(int value, GlobalSettings& settings) {
    settings.RxThreadPriority = value;
    if (value < 0 || value > kRxPriorityMax)
        DLOG_ERR(DBG_MAIN, "RxThreadPriority %d is not in 0..%d; the receive loops run at %d.", value,
                 kRxPriorityMax, value < 0 ? 0 : kRxPriorityMax);
}

// DebugEnableBits counts only as the first pair, which the caller reads.
void ApplyIntegerPair(const char* key, int value, GlobalSettings& settings) {
    const SettingsKey* entry = FindSettingsKey(SECTION_INTEGER, key);
    if (!entry)
        return;
    if (entry->record == RECORD_DEBUG_POSITION)
        ShowDebugPosition = static_cast<uint8_t>(value);
    else if (entry->record != RECORD_GLOBALS)
        return;
    else if (entry->offset == offsetof(GlobalSettings, RxThreadPriority))
        ApplyRxThreadPriority(value, settings);
    else
        StoreSettingsValue(*entry, &settings, value);
}

enum PairResult {
    PAIR_READ = 0,  // key and value
    PAIR_MARKER,    // a marker word, in key; any pair it cut short is dropped
    PAIR_END,       // the end of the file
};

// Reads one key / value pair. A marker word is never a value: when a value is
// missing and a marker stands in its place, the pair is dropped with a log
// entry and the marker is returned for the section to act on.
PairResult ReadPair(FILE* file, char (&key)[kWordSize], char (&value)[kWordSize]) {
    if (!ReadWord(file, key))
        return PAIR_END;
    if (IsSettingsMarker(key))
        return PAIR_MARKER;
    if (!ReadWord(file, value))
        return PAIR_END;
    if (!IsSettingsMarker(value))
        return PAIR_READ;
    DLOG(DBG_MAIN, "Key %s in %s has no value; it is skipped", key, kIniFilePath);
    memcpy(key, value, sizeof(key));
    return PAIR_MARKER;
}

// The pairs up to "[String]". A pair whose number word is not a number is
// dropped whole, and the word after it is the next key, so one bad value
// cannot shift every later pair. Returns true when the string section
// follows, false when the file or its global part ended first.
bool ReadIntegerSection(FILE* file, GlobalSettings& settings) {
    char key[kWordSize];
    char value[kWordSize];
    bool first = true;
    for (;;) {
        PairResult read = ReadPair(file, key, value);
        if (read == PAIR_END)
            return false;
        if (read == PAIR_MARKER) {
            if (strcmp(key, kStringMarker) == 0)
                return true;
            if (EndsStringSection(key))
                return false;  // no string section: the blocks begin
            continue;          // a stray marker word names no key
        }
        if (first) {
            first = false;
            unsigned int bits;
            if (strcmp(key, "DebugEnableBits") == 0 && ParseHexWord(value, &bits) == 0)
                DebugEnableBits = bits;
            continue;
        }
        int number;
        if (ParseDecimalWord(value, &number) != 0 || number == -1)
            continue;
        ApplyIntegerPair(key, number, settings);
    }
}

// A path too long for the daemon's buffers is dropped whole, as a product ID
// of the wrong form is: a cut path would name another node.
bool PathValueFits(const char* key, const char* value) {
    if (PortPathFits(value))
        return true;
    DLOG_ERR(DBG_MAIN, "%s value %.48s... in %s is longer than %d characters; it is not used", key, value,
             kIniFilePath, (int)kPortPathMax - 1);
    return false;
}

void ApplyStringPair(const char* key, const char* value, GlobalSettings& settings, int& serialSlots,
                     int& pidSlots) {
    const SettingsKey* entry = FindSettingsKey(SECTION_STRING, key);
    if (!entry)
        return;
    if (strcmp(entry->name, "SerialPath") == 0) {
        if (serialSlots < kCustomSerialSlots && PathValueFits(key, value)) {
            CopyPortPath(settings.CustomSerialPath[serialSlots++], value);
            settings.CustomPathFlags |= 0x1;
        }
    } else if (strcmp(entry->name, "UinputPath") == 0) {
        if (PathValueFits(key, value)) {
            CopyPortPath(settings.UinputPath, value);
            settings.CustomPathFlags |= 0x2;
        }
    } else if (strcmp(entry->name, "AccessGroup") == 0) {
        CopyText(settings.AccessGroup, value);
    } else if (strcmp(entry->name, "DevPID") == 0) {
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
    for (;;) {
        PairResult read = ReadPair(file, key, value);
        if (read == PAIR_END || (read == PAIR_MARKER && EndsStringSection(key)))
            return;
        if (read == PAIR_MARKER || strcmp(value, kDefaultWord) == 0)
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
    if (ReadIntegerSection(file, settings))
        ReadStringSection(file, settings);
}

void ReadGlobalSettings(GlobalSettings& settings) {
    int fd = OpenSettingsForReading(kIniFilePath);
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        errno = error;
        if (const char* refusal = SettingsRefusal(error))
            DLOG_ERRNUM(DBG_MAIN, 0, "Failed to open the file: %s, set parameter to default. Refused: %s",
                        kIniFilePath, refusal);
        else
            DLOG_ERRNUM(DBG_MAIN, error, "Failed to open the file: %s, set parameter to default.",
                        kIniFilePath);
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
    DLOG(DBG_PARAM, "RxThreadPriority[%d]", settings.RxThreadPriority);
    for (int slot = 0; slot < kCustomSerialSlots; ++slot) {
        if (strcmp(settings.CustomSerialPath[slot], kDefaultWord) != 0)
            DLOG(DBG_PARAM, "CustomSerialPath[%d] = %s", slot, settings.CustomSerialPath[slot]);
    }
    DLOG(DBG_PARAM, "UinputPath = %s", settings.UinputPath);
    if (settings.AccessGroup[0])
        DLOG(DBG_PARAM, "AccessGroup = %s (%d)", settings.AccessGroup, AccessGidOf(settings));
}
