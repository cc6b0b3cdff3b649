// The key table of the settings file and the stores that follow it.
#include "config/SettingsKeys.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// A choice list takes precedence over minimum and maximum in SettingsValueAccepted, so 38400 is
// refused although it lies between 0 and 115200.
const int32_t kBaudRates[] = {0, 9600, 19200, 57600, 115200};
// 0 is chosen at setup; 4 is the multi-touch type A protocol, 1 and 2 the slot protocol.
const int32_t kEventTypes[] = {0, 1, 2, 4};

// One entry; the macros keep each row on one line.
constexpr SettingsKey Key(const char* name, KeySection section, KeyMatch match, KeyKind kind,
                          KeyEffect effect, int32_t defaultValue, const char* defaultText, int32_t minimum,
                          int32_t maximum, const int32_t* choices, size_t choiceCount, KeyRecord record,
                          size_t offset, KeyWidth width, KeyStoreRule rule, const char* meaning) {
    // Every row starts with an empty BlockLine; only rows wrapped in Written get a position in a
    // new device block.
    return SettingsKey{name,        section, match,   kind,    effect,      defaultValue,
                       defaultText, minimum, maximum, choices, choiceCount, record,
                       offset,      width,   rule,    meaning, BlockLine{}};
}

// The key's line in a new device block: at position, with the gap after the
// word; word and value replace the key's name and the record's value.
constexpr SettingsKey Written(SettingsKey key, uint8_t position, bool indented, const char* gap,
                              const char* word = nullptr, const char* value = nullptr) {
    // The key is a by-value copy, so the row can be built as a constant expression and the line
    // added to it in place.
    key.line = BlockLine{position, indented, gap, word, value};
    return key;
}

// Name and field are separate because they can differ: DeviceNums is stored in MaxDeviceNums. The
// width must match the size of that field, since the store copies exactly that many bytes at its
// offset.
#define GLOBAL_INT(name, field, effect, def, lo, hi, width, rule, meaning)                           \
    Key(#name, SECTION_INTEGER, MATCH_EXACT, KIND_DECIMAL, effect, def, nullptr, lo, hi, nullptr, 0, \
        RECORD_GLOBALS, offsetof(GlobalSettings, field), width, rule, meaning)
// Text keys carry RECORD_NONE, so the integer loops pass them by; their offset and width are
// fillers. ApplyGlobalDefaults copies their default text by name.
#define GLOBAL_TEXT(name, match, def, meaning)                                                         \
    Key(name, SECTION_STRING, match, KIND_TEXT, EFFECT_USED, 0, def, 0, 0, nullptr, 0, RECORD_NONE, 0, \
        WIDTH_I32, STORE_PLAIN, meaning)
// One name serves as both the word in the file and the DevParam field, so renaming the field also
// changes the key that the file must use.
#define BLOCK_INT(name, effect, def, lo, hi, width, rule, meaning)                                 \
    Key(#name, SECTION_BLOCK, MATCH_EXACT, KIND_DECIMAL, effect, def, nullptr, lo, hi, nullptr, 0, \
        RECORD_DEVPARAM, offsetof(DevParam, name), width, rule, meaning)

}  // namespace

const SettingsKey kSettingsKeys[] = {
    // Global section, before "[String]". DebugEnableBits counts only as the first pair.
    Key("DebugEnableBits", SECTION_INTEGER, MATCH_EXACT, KIND_HEX, EFFECT_USED, 1, nullptr, INT32_MIN,
        INT32_MAX, nullptr, 0, RECORD_DEBUG_BITS, 0, WIDTH_I32, STORE_PLAIN,
        "log categories, hexadecimal; must be the first pair"),
    Key("ShowDebugPosition", SECTION_INTEGER, MATCH_EXACT, KIND_DECIMAL, EFFECT_USED, 1, nullptr, 0, 3,
        nullptr, 0, RECORD_DEBUG_POSITION, 0, WIDTH_U8, STORE_PLAIN,
        "log destination: 0 file, 1 system log and standard error, 2 both, 3 none"),
    Key("BaudRate", SECTION_INTEGER, MATCH_EXACT, KIND_DECIMAL, EFFECT_USED, 0, nullptr, 0, 115200,
        kBaudRates, sizeof(kBaudRates) / sizeof(kBaudRates[0]), RECORD_GLOBALS,
        offsetof(GlobalSettings, BaudRate), WIDTH_I32, STORE_PLAIN, "serial line speed; 0 probes the speeds"),
    GLOBAL_INT(EngineParam, EngineParam, EFFECT_STORED, 0, INT32_MIN, INT32_MAX, WIDTH_I32, STORE_PLAIN,
               "kept, not used"),
    GLOBAL_INT(DeviceNums, MaxDeviceNums, EFFECT_USED, 1, 1, 10, WIDTH_I8, STORE_PLAIN,
               "largest number of controllers served at once"),
    GLOBAL_INT(UseDriverCalib, UseDriverCalib, EFFECT_USED, 0, 0, 1, WIDTH_U8, STORE_NON_ZERO_IS_ONE,
               "1: controllers send uncalibrated points"),
    GLOBAL_INT(SkipFirstByte, SkipFirstByte, EFFECT_USED, 0, 0, 1, WIDTH_U8, STORE_NON_ZERO_IS_ONE,
               "1: drop the first byte of every USB report"),
    GLOBAL_INT(ShiftByteBothEnd, ShiftByteBothEnd, EFFECT_USED, 0, 0, 1, WIDTH_U8, STORE_NON_ZERO_IS_ONE,
               "1: commands carry the shifted framing"),
    GLOBAL_INT(ScanInterface, ScanInterface, EFFECT_USED, 0, 0, 3, WIDTH_U8, STORE_PLAIN,
               "interfaces scanned: 0 all, 1 USB, 2 RS-232, 3 PS/2"),
    GLOBAL_INT(RxThreadPriority, RxThreadPriority, EFFECT_USED, 50, 0, 99, WIDTH_I32, STORE_PLAIN,
               "SCHED_FIFO priority of the receive loops; 0 keeps the normal policy"),

    // Global section, after "[String]"; the value default changes nothing. In the daemon's order.
    GLOBAL_TEXT("SerialPath", MATCH_CONTAINS, "default",
                "a serial port to scan instead of the standard ones (5 at most)"),
    GLOBAL_TEXT("UinputPath", MATCH_EXACT, "/dev/input/uinput", "the uinput device node"),
    GLOBAL_TEXT("AccessGroup", MATCH_EXACT, "", "group that may use the event nodes and tool pipes"),
    GLOBAL_TEXT("DevPID", MATCH_CONTAINS, "NULL",
                "USB product ID to bind, 1 to 4 hexadecimal digits (10 at most)"),

    // Device blocks. Written() places a key in the block of a new device.
    Written(Key("Physical_Address", SECTION_BLOCK, MATCH_EXACT, KIND_TEXT, EFFECT_USED, 0, "", 0, 0, nullptr,
                0, RECORD_NONE, 0, WIDTH_I32, STORE_PLAIN,
                "the controller's address; first line of a block, may be empty"),
            1, false, "\t\t"),
    Written(BLOCK_INT(SupportPoints, EFFECT_USED, 10, 1, 20, WIDTH_U8, STORE_PLAIN, "contact limit"), 2,
            false, "\t\t\t"),
    BLOCK_INT(ReportMode, EFFECT_STORED, 1, INT8_MIN, INT8_MAX, WIDTH_I8, STORE_PLAIN, "kept, not used"),
    Key("EventType", SECTION_BLOCK, MATCH_EXACT, KIND_DECIMAL, EFFECT_USED, 0, nullptr, 0, 4, kEventTypes,
        sizeof(kEventTypes) / sizeof(kEventTypes[0]), RECORD_DEVPARAM, offsetof(DevParam, EventType),
        WIDTH_I8, STORE_PLAIN,
        "input-event protocol: 0 chosen at setup, 4 multi-touch type A, 1 and 2 the slot protocol"),
    Written(
        BLOCK_INT(Orientation, EFFECT_USED, 0, 0, 3, WIDTH_I32, STORE_PLAIN, "rotation of the coordinates"),
        5, false, "\t\t\t"),
    Written(BLOCK_INT(Direction, EFFECT_USED, 0, 0, 7, WIDTH_I32, STORE_PLAIN,
                      "1 mirror X, 2 mirror Y, 4 swap X and Y"),
            4, false, "\t\t\t"),
    BLOCK_INT(DetectRotation, EFFECT_STORED, 0, INT8_MIN, INT8_MAX, WIDTH_I8, STORE_PLAIN, "kept, not used"),
    Written(BLOCK_INT(SendRawPoints, EFFECT_WRITTEN, 0, 0, 1, WIDTH_I8, STORE_PLAIN,
                      "written from UseDriverCalib, never read"),
            3, false, "\t\t\t"),
    BLOCK_INT(BtnType, EFFECT_STORED, 0, INT8_MIN, INT8_MAX, WIDTH_I8, STORE_PLAIN, "kept, not used"),
    BLOCK_INT(ResolX, EFFECT_USED, -1, 1, 65535, WIDTH_I32, STORE_PLAIN,
              "output X range; -1 keeps 0 to 4095"),
    BLOCK_INT(ResolY, EFFECT_USED, -1, 1, 65535, WIDTH_I32, STORE_PLAIN,
              "output Y range; -1 keeps 0 to 4095"),
    BLOCK_INT(BeepState, EFFECT_STORED, 0, 0, 255, WIDTH_U8, STORE_PLAIN, "kept, not used"),
    BLOCK_INT(BeepDevice, EFFECT_STORED, 0, 0, 255, WIDTH_U8, STORE_PLAIN, "kept, not used"),
    BLOCK_INT(BeepFreq, EFFECT_STORED, 1000, 0, INT32_MAX, WIDTH_I32, STORE_PLAIN, "kept, not used"),
    BLOCK_INT(BeepLen, EFFECT_STORED, 200, 0, INT32_MAX, WIDTH_I32, STORE_PLAIN, "kept, not used"),
    BLOCK_INT(RightClickEnable, EFFECT_STORED, 1, 0, 1, WIDTH_U16, STORE_AT_MOST_ONE, "kept, not used"),
    BLOCK_INT(RightClickRange, EFFECT_STORED, 20, 0, 4095, WIDTH_I32, STORE_PLAIN, "kept, not used"),
    BLOCK_INT(RightClickDuration, EFFECT_STORED, 1500, 0, INT32_MAX, WIDTH_I32, STORE_PLAIN,
              "kept, not used"),
    Written(
        BLOCK_INT(EdgeLeft, EFFECT_USED, 100, 0, 1000, WIDTH_I32, STORE_PLAIN, "edge compensation, percent"),
        7, true, "\t\t\t"),
    Written(
        BLOCK_INT(EdgeRight, EFFECT_USED, 100, 0, 1000, WIDTH_I32, STORE_PLAIN, "edge compensation, percent"),
        8, true, "\t\t\t"),
    Written(
        BLOCK_INT(EdgeTop, EFFECT_USED, 100, 0, 1000, WIDTH_I32, STORE_PLAIN, "edge compensation, percent"),
        9, true, "\t\t\t\t"),
    Written(BLOCK_INT(EdgeBottom, EFFECT_USED, 100, 0, 1000, WIDTH_I32, STORE_PLAIN,
                      "edge compensation, percent"),
            10, true, "\t\t\t"),
    Written(BLOCK_INT(EdgeCompensate, EFFECT_USED, 0, 0, 1, WIDTH_U16, STORE_AT_MOST_ONE,
                      "1: edge compensation on"),
            6, false, "\t\t\t"),
    Written(BLOCK_INT(HoldFilterEnable, EFFECT_USED, 0, 0, 1, WIDTH_U16, STORE_PLAIN, "1: hold filter on"),
            11, false, "\t\t"),
    Written(BLOCK_INT(HoldRange, EFFECT_USED, 20, 0, 4095, WIDTH_I32, STORE_PLAIN, "hold filter range"), 12,
            true, "\t\t\t"),
    Written(BLOCK_INT(SplitRectMode, EFFECT_USED, 0, 0, 9, WIDTH_U8, STORE_PLAIN,
                      "split-screen mode; 9 uses the custom rectangle"),
            13, false, "\t\t\t"),
    BLOCK_INT(ScreenNo, EFFECT_STORED, 0, 0, 255, WIDTH_U8, STORE_PLAIN, "kept, not used"),
    Written(BLOCK_INT(CustomRectLeft, EFFECT_USED, 0, 0, 4095, WIDTH_I32, STORE_PLAIN, "custom rectangle"),
            14, true, "\t\t\t"),
    Written(
        BLOCK_INT(CustomRectRight, EFFECT_USED, 4095, 0, 4095, WIDTH_I32, STORE_PLAIN, "custom rectangle"),
        15, true, "\t\t\t"),
    Written(BLOCK_INT(CustomRectTop, EFFECT_USED, 0, 0, 4095, WIDTH_I32, STORE_PLAIN, "custom rectangle"), 16,
            true, "\t\t\t"),
    Written(
        BLOCK_INT(CustomRectBottom, EFFECT_USED, 4095, 0, 4095, WIDTH_I32, STORE_PLAIN, "custom rectangle"),
        17, true, "\t\t"),
    // Never written into a new block: 0 leaves the size to the descriptor or the nominal area.
    BLOCK_INT(PanelWidthMM, EFFECT_USED, 0, 0, 10000, WIDTH_I32, STORE_PLAIN,
              "active width of the panel in millimetres; 0 unknown"),
    BLOCK_INT(PanelHeightMM, EFFECT_USED, 0, 0, 10000, WIDTH_I32, STORE_PLAIN,
              "active height of the panel in millimetres; 0 unknown"),
    Written(BLOCK_INT(VKEYEnable, EFFECT_USED, 0, 0, 1, WIDTH_U8, STORE_BYTE_IS_ONE, "1: virtual keys on"),
            19, false, "\t\t"),
    Written(BLOCK_INT(VKEYReportMod, EFFECT_USED, 1, 1, 100, WIDTH_I32, STORE_AT_LEAST_ONE,
                      "press reports per key event; ends the numeric part of the block"),
            20, true, "\t\t"),
    Written(
        BLOCK_INT(NoDeviceCheck, EFFECT_WRITTEN, 0, 0, 1, WIDTH_I8, STORE_PLAIN, "written as 0, never read"),
        18, false, "              "),
    // Read where it stands in a block, even after VKEYReportMod; never written into a new block.
    Key("CalibrationMatrix", SECTION_BLOCK, MATCH_EXACT, KIND_MATRIX, EFFECT_USED, 0, "1,0,0,0,1,0", 0, 0,
        nullptr, 0, RECORD_NONE, 0, WIDTH_I32, STORE_PLAIN,
        "a,b,c,d,e,f: x' = a*x + b*y + c, y' = d*x + e*y + f on 0..1 of the range, after Orientation"),
    Written(Key("VKEY_", SECTION_BLOCK, MATCH_PREFIX, KIND_VKEY, EFFECT_USED, -1, nullptr, 0, 767, nullptr, 0,
                RECORD_NONE, 0, WIDTH_I32, STORE_PLAIN,
                "VKEY_0 to VKEY_9: key code (BACK, HOME, MENU, SEARCH or a number) of a controller key"),
            21, true, "\t\t\t", "VKEY_0", "0"),
};
const size_t kSettingsKeyCount = sizeof(kSettingsKeys) / sizeof(kSettingsKeys[0]);

// Finds the row for a word read from the file, within one section only, so a block key is not
// recognised in the global section. The result points into the static table and is not to be
// freed; null means that no row fits.
const SettingsKey* FindSettingsKey(KeySection section, const char* word) {
    for (const SettingsKey& key : kSettingsKeys) {
        if (key.section != section)
            continue;
        bool hit = false;
        switch (key.match) {
            case MATCH_EXACT:
                hit = strcmp(word, key.name) == 0;
                break;
            // The name may stand anywhere in the word, so SerialPath, SerialPath2 and MySerialPath
            // all reach the same row.
            case MATCH_CONTAINS:
                hit = strstr(word, key.name) != nullptr;
                break;
            // Only the start is compared: VKEY_3 and VKEY_12 both hit the VKEY_ row, and the index
            // must be checked by the caller. VKEYEnable does not, as it lacks the underscore.
            case MATCH_PREFIX:
                hit = strncmp(word, key.name, strlen(key.name)) == 0;
                break;
        }
        if (hit)
            return &key;
    }
    return nullptr;
}

// Compares the table's own name exactly and ignores section and match rule. VKEY_ is found here,
// but VKEY_3 is not; use FindSettingsKey for words from the file.
const SettingsKey* SettingsKeyNamed(const char* name) {
    for (const SettingsKey& key : kSettingsKeys) {
        if (strcmp(key.name, name) == 0)
            return &key;
    }
    return nullptr;
}

// Position 0 marks a key that is not written into a new block. Many rows share it, so it is
// refused before the search instead of returning the first of them. Null also comes back for a
// position beyond the last line.
const SettingsKey* SettingsKeyAtBlockLine(uint8_t position) {
    if (position == 0)
        return nullptr;
    for (const SettingsKey& key : kSettingsKeys) {
        if (key.line.position == position)
            return &key;
    }
    return nullptr;
}

// This only judges a value; StoreSettingsValue does not call it, and the defaults are stored
// without it. EventType shows why a list replaces the range: 3 lies between 0 and 4 but is not
// among the choices, so it is refused.
bool SettingsValueAccepted(const SettingsKey& key, int32_t value) {
    if (key.choices) {
        for (size_t i = 0; i < key.choiceCount; ++i) {
            if (key.choices[i] == value)
                return true;
        }
        return false;
    }
    return value >= key.minimum && value <= key.maximum;
}

// The record must be the structure that key.record names, GlobalSettings or DevParam, because the
// offset is applied to it unchecked. A value too large for the field is narrowed, not refused.
// memcpy writes the field without assuming the type or alignment behind the byte pointer.
void StoreSettingsValue(const SettingsKey& key, void* record, int32_t value) {
    unsigned char* field = static_cast<unsigned char*>(record) + key.offset;
    switch (key.width) {
        case WIDTH_U8: {
            uint8_t v = static_cast<uint8_t>(value);
            // The two rules differ in what they test: the first looks at the whole value, the
            // second at the low byte after narrowing. For 256 the first stores 1 and the second 0;
            // for 2 both store 1.
            if ((key.rule == STORE_NON_ZERO_IS_ONE && value != 0) ||
                (key.rule == STORE_BYTE_IS_ONE && v != 0))
                v = 1;
            memcpy(field, &v, sizeof(v));
            break;
        }
        // For example, 200 is kept as -56, and 256 becomes 0.
        case WIDTH_I8: {
            // Through the unsigned byte: the low 8 bits, as the daemon keeps them.
            int8_t v = static_cast<int8_t>(static_cast<uint8_t>(value));
            memcpy(field, &v, sizeof(v));
            break;
        }
        case WIDTH_U16: {
            // Narrowing comes before the cap, so 2 becomes 1, -1 becomes 65535 and then 1, but
            // 65536 becomes 0.
            uint16_t v = static_cast<uint16_t>(value);
            if (key.rule == STORE_AT_MOST_ONE && v > 1)
                v = 1;
            memcpy(field, &v, sizeof(v));
            break;
        }
        case WIDTH_I32: {
            // Zero and negative values are raised to 1, so VKEYReportMod cannot be stored as 0
            // through the table.
            if (key.rule == STORE_AT_LEAST_ONE && value < 1)
                value = 1;
            memcpy(field, &value, sizeof(value));
            break;
        }
    }
}

// Reads back what the field really holds, which may differ from the value given to the store: 300
// put into a WIDTH_U8 field reads as 44. Signed widths keep their sign, so a WIDTH_I8 field can
// return a negative number. The same rule on the record applies as for StoreSettingsValue.
int32_t LoadSettingsValue(const SettingsKey& key, const void* record) {
    const unsigned char* field = static_cast<const unsigned char*>(record) + key.offset;
    switch (key.width) {
        case WIDTH_U8: {
            uint8_t v;
            memcpy(&v, field, sizeof(v));
            return v;
        }
        case WIDTH_I8: {
            int8_t v;
            memcpy(&v, field, sizeof(v));
            return v;
        }
        case WIDTH_U16: {
            uint16_t v;
            memcpy(&v, field, sizeof(v));
            return v;
        }
        // The full-width case is read after the switch, which also gives the function a return on
        // every path.
        case WIDTH_I32:
            break;
    }
    int32_t v;
    memcpy(&v, field, sizeof(v));
    return v;
}

// Sets only what the table describes. Fields without a row, such as the command-line flags,
// bAccessGroup and AccessGid, keep their contents, so the caller must have initialised them. The
// two debug values live outside GlobalSettings and come back through the references.
void ApplyGlobalDefaults(GlobalSettings& settings, uint32_t& debugBits, uint8_t& debugPosition) {
    for (const SettingsKey& key : kSettingsKeys) {
        if (key.record == RECORD_GLOBALS)
            StoreSettingsValue(key, &settings, key.defaultValue);
        else if (key.record == RECORD_DEBUG_BITS)
            debugBits = static_cast<uint32_t>(key.defaultValue);
        else if (key.record == RECORD_DEBUG_POSITION)
            debugPosition = static_cast<uint8_t>(key.defaultValue);
    }
    // The lookups from here on use the result directly, so the table must keep rows with exactly
    // these names and with a default text.
    const char* serial = SettingsKeyNamed("SerialPath")->defaultText;
    for (auto& path : settings.CustomSerialPath)
        snprintf(path, sizeof(path), "%s", serial);
    // A slot has five bytes, which NULL and its terminator fill exactly, just as four hexadecimal
    // digits would. A longer default would be cut by snprintf.
    const char* pid = SettingsKeyNamed("DevPID")->defaultText;
    for (auto& slot : settings.DevPID)
        snprintf(slot, sizeof(slot), "%s", pid);
    snprintf(settings.UinputPath, sizeof(settings.UinputPath), "%s",
             SettingsKeyNamed("UinputPath")->defaultText);
    snprintf(settings.AccessGroup, sizeof(settings.AccessGroup), "%s",
             SettingsKeyNamed("AccessGroup")->defaultText);
}

// Fills the integer fields from their rows, then the virtual key codes and the matrix, which have
// no integer row of their own. Physical_Address is a text key and is not handled here.
void ApplyDevParamDefaults(DevParam& param) {
    for (const SettingsKey& key : kSettingsKeys) {
        if (key.record == RECORD_DEVPARAM)
            StoreSettingsValue(key, &param, key.defaultValue);
    }
    // One row speaks for every entry of the table. Its default of -1 lies outside the accepted 0
    // to 767, so an untouched entry cannot be confused with an accepted code.
    const int32_t code = SettingsKeyNamed("VKEY_")->defaultValue;
    for (int32_t& entry : param.VKeyTable)
        entry = code;
    // The row's default text is not parsed here, so the two must agree: 1,0,0,0,1,0 gives x' = x
    // and y' = y, which leaves points unchanged.
    SetCalibrationIdentity(param.CalibrationMatrix);
}
