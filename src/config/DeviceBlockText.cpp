// The device block as text: its writer, its reader, the choice of a device's
// block and the virtual-key lines. No files here; the members in
// device/DeviceBlockMembers.cpp bring the text in and out.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "config/DeviceBlocks.h"
#include "config/SettingsKeys.h"

namespace {

constexpr char kEndOfDevice[] = "[EndOfDevice]";
constexpr char kEndOfFile[] = "[EndOfFile]";
constexpr char kHeaderPrefix[] = "[Device_No.";

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A whole word that is a decimal number in the 32-bit range.
bool ParseDecimal(const char* word, int32_t& value) {
    if (!*word)
        return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(word, &end, 10);
    if (errno != 0 || *end != '\0' || end == word || isspace(static_cast<unsigned char>(*word)))
        return false;
    if (parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// The block key that a value word after key fills, or nullptr: the address,
// the virtual keys and the keys the daemon only writes are not read here.
const SettingsKey* ReadableKey(const char* key) {
    const SettingsKey* entry = FindSettingsKey(SECTION_BLOCK, key);
    if (!entry || entry->record != RECORD_DEVPARAM || entry->effect == EFFECT_WRITTEN)
        return nullptr;
    return entry;
}

bool IsBlockKeyword(const char* word) {
    const SettingsKey* entry = FindSettingsKey(SECTION_BLOCK, word);
    return (entry && entry->kind != KIND_TEXT) || strcmp(word, kEndOfDevice) == 0;
}

}  // namespace

int NextTextWord(const char* text, size_t length, size_t& pos, char (&word)[kWordSize], size_t* start) {
    while (pos < length && isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    if (pos >= length || text[pos] == '\0') {
        word[0] = '\0';
        return 0;
    }
    if (start)
        *start = pos;
    size_t used = 0;
    while (pos < length && text[pos] != '\0' && !isspace(static_cast<unsigned char>(text[pos]))) {
        if (used < sizeof(word) - 1)
            word[used++] = text[pos];
        ++pos;
    }
    word[used] = '\0';
    return 1;
}

void AddressToken(const char* address, char (&token)[kPortPathMax]) {
    size_t used = 0;
    for (; address && address[used] && used < sizeof(token) - 1; ++used) {
        unsigned char c = static_cast<unsigned char>(address[used]);
        token[used] = (c <= 0x20 || c >= 0x7f) ? '_' : static_cast<char>(c);
    }
    token[used] = '\0';
    if (used == 0)
        snprintf(token, sizeof(token), "%s", "NULL");
}

bool AddressNamesDevice(const char* stored, const char* token) {
    if (strcmp(stored, token) == 0)
        return true;
    return strlen(stored) == kLegacyAddressLength && strlen(token) > kLegacyAddressLength &&
           strncmp(stored, token, kLegacyAddressLength) == 0;
}

void WriteDeviceBlock(FILE* stream, const DevParam& p, int figure, const char* address, int maxDeviceNums) {
    fprintf(stream, "\n[Device_No.%d]\n", figure);
    for (uint8_t position = 1;; ++position) {
        const SettingsKey* key = SettingsKeyAtBlockLine(position);
        if (!key)
            break;
        const BlockLine& line = key->line;
        const char* indent = line.indented ? "\t" : "";
        const char* word = line.word ? line.word : key->name;
        if (key->kind == KIND_TEXT) {
            // A single controller takes block 0 whatever its address, so
            // its block carries none.
            if (maxDeviceNums == 1)
                fprintf(stream, "%s%s\n", indent, word);
            else
                fprintf(stream, "%s%s%s%s\n", indent, word, line.gap, address);
        } else if (line.value) {
            fprintf(stream, "%s%s%s%s\n", indent, word, line.gap, line.value);
        } else {
            fprintf(stream, "%s%s%s%d\n", indent, word, line.gap, LoadSettingsValue(*key, &p));
        }
    }
    fprintf(stream, "%s", kEndOfDevice);
}

int ApplyDeviceKey(DevParam& param, const char* key, const char* value) {
    const SettingsKey* entry = ReadableKey(key);
    if (!entry)
        return 0;
    int32_t number = 0;
    // -1 and words that are no number leave the field as it is.
    if (ParseDecimal(value, number) && number != -1)
        StoreSettingsValue(*entry, &param, number);
    return 1;
}
int ParseVKeyLine(const char* key, const char* value, int* index, int32_t* code) {
    if (!StartsWith(key, "VKEY_"))
        return -1;
    int32_t keyIndex = 0;
    for (const char* digit = key + 5; *digit >= '0' && *digit <= '9'; ++digit) {
        keyIndex = keyIndex * 10 + (*digit - '0');
        if (keyIndex >= kVKeyCount) {
            keyIndex = -1;
            break;
        }
    }
    *index = keyIndex;

    static const struct {
        const char* name;
        int32_t code;
    } kNamed[] = {{"BACK", 158}, {"HOME", 102}, {"MENU", 139}, {"SEARCH", 217}};
    for (const auto& named : kNamed) {
        if (strcmp(value, named.name) == 0) {
            *code = named.code;
            return keyIndex < 0 ? -1 : 0;
        }
    }
    const char* digits = value;
    int base = 10;
    if (StartsWith(value, "0x")) {
        digits = value + 2;
        base = 16;
    }
    if (!isxdigit(static_cast<unsigned char>(*digits)) && *digits != '-' && *digits != '+')
        return -1;
    char* end = nullptr;
    errno = 0;
    long parsed = strtol(digits, &end, base);
    if (end == digits || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return -1;
    *code = static_cast<int32_t>(parsed);
    return keyIndex < 0 ? -1 : 0;
}

void ApplyVKeyLine(DevParam& param, const char* key, const char* value) {
    int index = -1;
    int32_t code = 0;
    int result = ParseVKeyLine(key, value, &index, &code);
    if (index < 0) {
        DLOG(DBG_INIT, "VKEY line [%s %s]: key index outside 0 to %d, ignored", key, value, kVKeyCount - 1);
        return;
    }
    if (result != 0) {
        DLOG(DBG_INIT, "VKEY line [%s %s]: no key code, ignored", key, value);
        return;
    }
    if (param.VKeyTable[index] != -1)
        DLOG(DBG_INIT, "Repeat VKEY index [%d]. Original system KEY Code [%d] was replaced by [%d]", index,
             param.VKeyTable[index], code);
    param.VKeyTable[index] = code;
    DLOG(DBG_INIT, "Get VKEY. Controller KEY Code [%d] => System KEY Code [%d]. Leaving ParseVKEYini().",
         index, code);
}

int ReadDeviceBlock(const char* text, size_t length, int figure, DevParam& param) {
    char header[64];
    snprintf(header, sizeof(header), "[Device_No.%d]", figure);
    char word[kWordSize];
    size_t pos = 0;
    bool found = false;
    while (NextTextWord(text, length, pos, word, nullptr)) {
        if (strcmp(word, header) == 0) {
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    DLOG(DBG_PARAM, "Read device.[%d] parameters", figure);

    // The address line comes first; its value may be missing, which shows as
    // a block keyword in its place.
    char key[kWordSize];
    if (!NextTextWord(text, length, pos, key, nullptr))
        return 1;
    if (strcmp(key, "Physical_Address") == 0) {
        if (!NextTextWord(text, length, pos, key, nullptr))
            return 1;
        if (!IsBlockKeyword(key) && !NextTextWord(text, length, pos, key, nullptr))
            return 1;
    }

    bool keysOnly = false;  // after VKEYReportMod only virtual-key lines count
    char value[kWordSize];
    for (;;) {
        if (strcmp(key, kEndOfDevice) == 0)
            return 1;
        if (!NextTextWord(text, length, pos, value, nullptr) || strcmp(value, kEndOfDevice) == 0)
            return 1;
        if (!keysOnly) {
            ApplyDeviceKey(param, key, value);
            keysOnly = strcmp(key, "VKEYReportMod") == 0;
        } else if (StartsWith(key, "VKEY_")) {
            ApplyVKeyLine(param, key, value);
        }
        if (!NextTextWord(text, length, pos, key, nullptr))
            return 1;
    }
}

BlockChoice ChooseDeviceBlock(const char* text, size_t length, const char* address) {
    BlockChoice choice = {BLOCK_NONE, -1, 0};
    char word[kWordSize];
    size_t pos = 0;
    size_t start = 0;
    if (!NextTextWord(text, length, pos, word, nullptr))  // the file marker
        return choice;
    while (NextTextWord(text, length, pos, word, &start)) {
        if (strcmp(word, kEndOfFile) == 0) {
            // In front of the marker's line break.
            choice.kind = BLOCK_INSERT;
            choice.offset = start > 0 ? start - 1 : 0;
            return choice;
        }
        if (!StartsWith(word, kHeaderPrefix))
            continue;
        char digit = word[sizeof(kHeaderPrefix) - 1];
        if (digit < '0' || digit > '9')
            continue;
        char first[kWordSize];
        char second[kWordSize];
        size_t secondStart = 0;
        if (!NextTextWord(text, length, pos, first, nullptr) ||
            !NextTextWord(text, length, pos, second, &secondStart))
            return choice;
        if (AddressNamesDevice(second, address)) {
            choice.kind = BLOCK_MATCH;
            choice.figure = digit - '0';
            return choice;
        }
        if (strcmp(second, "SupportPoints") == 0) {
            choice.kind = BLOCK_ATTACH;
            choice.figure = digit - '0';
            choice.offset = secondStart > 0 ? secondStart - 1 : 0;
            return choice;
        }
    }
    return choice;
}

int LowestFreeBlockNumber(const char* text, size_t length) {
    bool used[10] = {};
    char word[kWordSize];
    size_t pos = 0;
    while (NextTextWord(text, length, pos, word, nullptr)) {
        if (!StartsWith(word, kHeaderPrefix))
            continue;
        char digit = word[sizeof(kHeaderPrefix) - 1];
        if (digit >= '0' && digit <= '9')
            used[digit - '0'] = true;
    }
    for (int number = 0; number < 10; ++number) {
        if (!used[number])
            return number;
    }
    return -1;
}
