// Every key of the settings file in one table: where it may stand, its
// default, the values the daemon accepts and whether reading it changes
// anything. The daemon takes its defaults, the stores of its readers and the
// lines of a new device block from here, and the checker its rules, so none
// of them can drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/DeviceParamRecord.h"
#include "config/GlobalSettings.h"

enum KeySection : uint8_t {
    SECTION_INTEGER = 0,  // global pairs before "[String]"
    SECTION_STRING,       // global pairs after "[String]"
    SECTION_BLOCK,        // pairs of a device block
};

enum KeyMatch : uint8_t {
    MATCH_EXACT = 0,
    MATCH_CONTAINS,  // any key that contains the name ("MySerialPath")
    MATCH_PREFIX,    // any key that begins with the name ("VKEY_3")
};

enum KeyKind : uint8_t {
    KIND_DECIMAL = 0,
    KIND_HEX,
    KIND_TEXT,
    KIND_VKEY,    // a key name or a code, decimal or 0x hexadecimal
    KIND_MATRIX,  // six comma-separated decimal numbers (CalibrationMatrix)
};

enum KeyEffect : uint8_t {
    EFFECT_USED = 0,  // the daemon acts on the value
    EFFECT_STORED,    // read and kept, but nothing acts on it
    EFFECT_WRITTEN,   // the daemon writes it into new blocks and never reads it
};

// Where a value lands and how it is cut to the field.
enum KeyRecord : uint8_t {
    RECORD_NONE = 0,
    RECORD_GLOBALS,   // GlobalSettings
    RECORD_DEVPARAM,  // DevParam
    RECORD_DEBUG_BITS,
    RECORD_DEBUG_POSITION,
};
enum KeyWidth : uint8_t { WIDTH_U8 = 0, WIDTH_I8, WIDTH_U16, WIDTH_I32 };
enum KeyStoreRule : uint8_t {
    STORE_PLAIN = 0,
    STORE_AT_MOST_ONE,      // values above 1 become 1
    STORE_NON_ZERO_IS_ONE,  // any value but 0 becomes 1
    STORE_BYTE_IS_ONE,      // cut to the low byte first, then any value but 0 becomes 1
    STORE_AT_LEAST_ONE,     // values below 1 become 1
};

// Where a key stands in the block the daemon writes for a new device, and
// how its line looks.
struct BlockLine {
    uint8_t position;   // 1 for the first line after the header; 0: never written
    bool indented;      // the line begins with a tab
    const char* gap;    // between the word and the value
    const char* word;   // when set, written instead of the key's name
    const char* value;  // when set, written instead of the record's value
};

struct SettingsKey {
    const char* name;
    KeySection section;
    KeyMatch match;
    KeyKind kind;
    KeyEffect effect;
    int32_t defaultValue;     // numeric keys
    const char* defaultText;  // text keys
    int32_t minimum;          // accepted range of numeric keys
    int32_t maximum;
    const int32_t* choices;  // when set, only these values are accepted
    size_t choiceCount;
    KeyRecord record;
    size_t offset;  // of the field in its record
    KeyWidth width;
    KeyStoreRule rule;
    const char* meaning;  // one line, for the manual and the checker
    BlockLine line;       // device-block keys only
};

extern const SettingsKey kSettingsKeys[];
extern const size_t kSettingsKeyCount;

// The entry a key word of a section stands for (the section's match rules,
// in the daemon's order), or nullptr.
const SettingsKey* FindSettingsKey(KeySection section, const char* word);
// The entry of that exact name in any section, or nullptr.
const SettingsKey* SettingsKeyNamed(const char* name);
// The key written on line position of a new device block, or nullptr.
const SettingsKey* SettingsKeyAtBlockLine(uint8_t position);
// Whether value is one the daemon accepts for the key.
bool SettingsValueAccepted(const SettingsKey& key, int32_t value);

// Stores value in the key's field of record as the daemon does (cut to the
// field's width, then the key's rule).
void StoreSettingsValue(const SettingsKey& key, void* record, int32_t value);
// The value of the key's field in record, widened back to 32 bits.
int32_t LoadSettingsValue(const SettingsKey& key, const void* record);

// The defaults of every numeric key of the global record and of a device
// record. The text fields and the other fields are left to the callers.
void ApplyGlobalDefaults(GlobalSettings& settings, uint32_t& debugBits, uint8_t& debugPosition);
void ApplyDevParamDefaults(DevParam& param);

// The table as a range: for (const SettingsKey& key : AllSettingsKeys()).
struct AllSettingsKeys {
    const SettingsKey* begin() const { return kSettingsKeys; }
    const SettingsKey* end() const { return kSettingsKeys + kSettingsKeyCount; }
};
