// The device block as text: its writer, its reader, the choice of a device's
// block and the virtual-key lines. No files here; the members in
// DeviceParamsDevice.cpp bring the text in and out.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "config/DeviceParams.h"
#include "daemon/DebugLog.h"

namespace {

// The three markers are compared as whole words or prefixes by the readers below, and kEndOfDevice
// is also what WriteDeviceBlock prints, so changing one changes the file format.
constexpr char kEndOfDevice[] = "[EndOfDevice]";
constexpr char kEndOfFile[] = "[EndOfFile]";
constexpr char kHeaderPrefix[] = "[Device_No.";

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A whole word that is a decimal number in the 32-bit range.
bool ParseDecimal(const char* word, int32_t& value) {
    // The whole word has to be consumed: "12ab" and "0x10" are refused because strtoll stops at
    // 'a' and 'x'. The isspace test covers the leading white space that strtoll would otherwise
    // skip.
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

// Width tells Store how many bytes of DevParam to write, so it must match the member's declared
// type; a wider entry would overwrite the neighbouring field.
enum class Width { U8, I8, U16, I32 };
// A rule takes effect just in the Store branch that tests it: NonZeroIsOne with U8, AtMostOne with
// U16, AtLeastOne with I32. Pairing a rule with another width has no effect.
enum class Rule { Plain, AtMostOne, NonZeroIsOne, AtLeastOne };

struct KeyField {
    const char* name;
    size_t offset;
    Width width;
    Rule rule;
};

// The one name serves as both the key word in the file and the DevParam member, so renaming a
// member also renames its key, and existing files would no longer set it.
#define FIELD(name, width, rule) \
    { #name, offsetof(DevParam, name), Width::width, Rule::rule }
const KeyField kKeys[] = {
    FIELD(SupportPoints, U8, Plain),
    FIELD(ReportMode, I8, Plain),
    FIELD(EventType, I8, Plain),
    FIELD(Orientation, I32, Plain),
    FIELD(Direction, I32, Plain),
    FIELD(DetectRotation, I8, Plain),
    FIELD(BtnType, I8, Plain),
    FIELD(ResolX, I32, Plain),
    FIELD(ResolY, I32, Plain),
    FIELD(BeepState, U8, Plain),
    FIELD(BeepDevice, U8, Plain),
    FIELD(BeepFreq, I32, Plain),
    FIELD(BeepLen, I32, Plain),
    FIELD(RightClickEnable, U16, AtMostOne),
    FIELD(RightClickRange, I32, Plain),
    FIELD(RightClickDuration, I32, Plain),
    FIELD(EdgeLeft, I32, Plain),
    FIELD(EdgeRight, I32, Plain),
    FIELD(EdgeTop, I32, Plain),
    FIELD(EdgeBottom, I32, Plain),
    FIELD(EdgeCompensate, U16, AtMostOne),
    FIELD(HoldFilterEnable, U16, Plain),
    FIELD(HoldRange, I32, Plain),
    FIELD(SplitRectMode, U8, Plain),
    FIELD(ScreenNo, U8, Plain),
    FIELD(CustomRectLeft, I32, Plain),
    FIELD(CustomRectRight, I32, Plain),
    FIELD(CustomRectTop, I32, Plain),
    FIELD(CustomRectBottom, I32, Plain),
    FIELD(VKEYEnable, U8, NonZeroIsOne),
    FIELD(VKEYReportMod, I32, AtLeastOne),
};
#undef FIELD

// Keys match exactly, including case. The null result is how ApplyDeviceKey and IsBlockKeyword
// tell other words from numeric keys.
const KeyField* FindKey(const char* key) {
    for (const KeyField& entry : kKeys) {
        if (strcmp(entry.name, key) == 0)
            return &entry;
    }
    return nullptr;
}

// Stores value truncated to the field's width, then applies the field's rule.
void Store(DevParam& param, const KeyField& entry, int32_t value) {
    // The field is reached by its byte offset and written with memcpy, so one routine serves all
    // four widths without typed pointers into the record.
    unsigned char* field = reinterpret_cast<unsigned char*>(&param) + entry.offset;
    switch (entry.width) {
        case Width::U8: {
            // The cast comes before the rule, so the rule sees the low byte: 2 becomes 1 for
            // VKEYEnable, while 256 has already become 0 and stays 0.
            uint8_t v = static_cast<uint8_t>(value);
            if (entry.rule == Rule::NonZeroIsOne && v != 0)
                v = 1;
            memcpy(field, &v, sizeof(v));
            break;
        }
        case Width::I8: {
            int8_t v = static_cast<int8_t>(value);
            memcpy(field, &v, sizeof(v));
            break;
        }
        case Width::U16: {
            uint16_t v = static_cast<uint16_t>(value);
            if (entry.rule == Rule::AtMostOne && v > 1)
                v = 1;
            memcpy(field, &v, sizeof(v));
            break;
        }
        case Width::I32: {
            // The virtual-key code divides by the report modulus.
            if (entry.rule == Rule::AtLeastOne && value < 1)
                value = 1;
            memcpy(field, &value, sizeof(value));
            break;
        }
    }
}

// Tells ReadDeviceBlock that the word after "Physical_Address" is already the next key and not an
// address. SendRawPoints and NoDeviceCheck are named here because they have no entry in kKeys; for
// the same reason their values are not stored by ApplyDeviceKey.
bool IsBlockKeyword(const char* word) {
    return FindKey(word) || strcmp(word, kEndOfDevice) == 0 || strcmp(word, "SendRawPoints") == 0 ||
           strcmp(word, "NoDeviceCheck") == 0 || StartsWith(word, "VKEY_");
}

}  // namespace

int NextTextWord(const char* text, size_t length, size_t& pos, char (&word)[64], size_t* start) {
    while (pos < length && isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    // A zero byte ends the text just as length does. The word is emptied so that a caller that
    // looks at it after a 0 result finds no stale text.
    if (pos >= length || text[pos] == '\0') {
        word[0] = '\0';
        return 0;
    }
    if (start)
        *start = pos;
    size_t used = 0;
    while (pos < length && text[pos] != '\0' && !isspace(static_cast<unsigned char>(text[pos]))) {
        // A longer word keeps its first 63 characters, but pos still runs to its end; otherwise
        // the remainder would come back as a separate word and shift the key / value pairs.
        if (used < sizeof(word) - 1)
            word[used++] = text[pos];
        ++pos;
    }
    word[used] = '\0';
    return 1;
}

// The result has to survive a round trip through NextTextWord as a single word, hence the
// replacement: "usb 1" becomes "usb_1", and each byte of a non-ASCII character becomes one '_'.
// The 63-character limit is the same as the word limit, so a long address still compares equal
// after being read back. A null pointer is handled like an empty address.
void AddressToken(const char* address, char (&token)[64]) {
    size_t used = 0;
    for (; address && address[used] && used < sizeof(token) - 1; ++used) {
        unsigned char c = static_cast<unsigned char>(address[used]);
        token[used] = (c <= 0x20 || c >= 0x7f) ? '_' : static_cast<char>(c);
    }
    token[used] = '\0';
    if (used == 0)
        snprintf(token, sizeof(token), "%s", "NULL");
}

// The block starts with a line break and ends without one. It can therefore be inserted directly
// in front of the line break before "[EndOfFile]", and that old line break then ends the block's
// last line.
void WriteDeviceBlock(FILE* stream, const DevParam& p, int figure, const char* address, int maxDeviceNums) {
    fprintf(stream, "\n[Device_No.%d]\n", figure);
    // Without an address the word after the key is "SupportPoints", which is the form
    // ChooseDeviceBlock recognizes as unclaimed. Should the file later be used with more devices,
    // an address can then be attached to this block.
    if (maxDeviceNums == 1)
        fprintf(stream, "Physical_Address\n");
    else
        fprintf(stream, "Physical_Address\t\t%s\n", address);
    // This line must directly follow the address line: the search for an unclaimed block looks for
    // "SupportPoints" as the second word after the header, and the address is inserted relative to
    // it.
    fprintf(stream, "SupportPoints\t\t\t%d\n", p.SupportPoints);
    fprintf(stream, "SendRawPoints\t\t\t%d\n", p.SendRawPoints);
    fprintf(stream, "Direction\t\t\t%d\n", p.Direction);
    fprintf(stream, "Orientation\t\t\t%d\n", p.Orientation);
    fprintf(stream, "EdgeCompensate\t\t\t%d\n", p.EdgeCompensate);
    fprintf(stream, "\tEdgeLeft\t\t\t%d\n", p.EdgeLeft);
    fprintf(stream, "\tEdgeRight\t\t\t%d\n", p.EdgeRight);
    fprintf(stream, "\tEdgeTop\t\t\t\t%d\n", p.EdgeTop);
    fprintf(stream, "\tEdgeBottom\t\t\t%d\n", p.EdgeBottom);
    fprintf(stream, "HoldFilterEnable\t\t%d\n", p.HoldFilterEnable);
    fprintf(stream, "\tHoldRange\t\t\t%d\n", p.HoldRange);
    fprintf(stream, "SplitRectMode\t\t\t%d\n", p.SplitRectMode);
    fprintf(stream, "\tCustomRectLeft\t\t\t%d\n", p.CustomRectLeft);
    fprintf(stream, "\tCustomRectRight\t\t\t%d\n", p.CustomRectRight);
    fprintf(stream, "\tCustomRectTop\t\t\t%d\n", p.CustomRectTop);
    fprintf(stream, "\tCustomRectBottom\t\t%d\n", p.CustomRectBottom);
    fprintf(stream, "NoDeviceCheck              %d\n", p.NoDeviceCheck);
    fprintf(stream, "VKEYEnable\t\t%d\n", p.VKEYEnable);
    // This has to be the last numeric key, because ReadDeviceBlock accepts nothing but virtual-key
    // lines once it has seen it.
    fprintf(stream, "\tVKEYReportMod\t\t%d\n", p.VKEYReportMod);
    // A fixed line with code 0; the entries of VKeyTable are not written out.
    fprintf(stream, "\tVKEY_0\t\t\t%d\n", 0);
    fprintf(stream, "%s", kEndOfDevice);
}

// The result tells whether the key is known, not whether the value was stored, so a known key with
// a bad value also returns 1.
int ApplyDeviceKey(DevParam& param, const char* key, const char* value) {
    const KeyField* entry = FindKey(key);
    if (!entry)
        return 0;
    int32_t number = 0;
    // -1 and words that are no number leave the field as it is.
    if (ParseDecimal(value, number) && number != -1)
        Store(param, *entry, number);
    return 1;
}

int ParseVKeyLine(const char* key, const char* value, int* index, int32_t* code) {
    if (!StartsWith(key, "VKEY_"))
        return -1;
    int32_t keyIndex = 0;
    // The loop stops as soon as the number reaches kVKeyCount, which also keeps the multiplication
    // from overflowing on a long run of digits: "VKEY_12" gives 1, then 12, and ends as -1. The
    // index is handed out before the value is parsed, so the caller can tell a bad index from a
    // bad key code.
    for (const char* digit = key + 5; *digit >= '0' && *digit <= '9'; ++digit) {
        keyIndex = keyIndex * 10 + (*digit - '0');
        if (keyIndex >= kVKeyCount) {
            keyIndex = -1;
            break;
        }
    }
    *index = keyIndex;

    // Names are tried before numbers, with an exact, case-sensitive match. "BACK" would otherwise
    // pass the hex-digit test below, since 'B' is a hex digit.
    static const struct {
        const char* name;
        int32_t code;
    } kNamed[] = {{"BACK", 158}, {"HOME", 102}, {"MENU", 139}, {"SEARCH", 217}};
    for (const auto& named : kNamed) {
        if (strcmp(value, named.name) == 0) {
            *code = named.code;
            // A bad index makes the line fail even though the key code was found and stored in
            // *code.
            return keyIndex < 0 ? -1 : 0;
        }
    }
    const char* digits = value;
    int base = 10;
    // Without the lower-case "0x" prefix the value is read as decimal: "0x9e" and "158" give the
    // same code.
    if (StartsWith(value, "0x")) {
        digits = value + 2;
        base = 16;
    }
    if (!isxdigit(static_cast<unsigned char>(*digits)) && *digits != '-' && *digits != '+')
        return -1;
    char* end = nullptr;
    errno = 0;
    // Where long has 64 bits, the INT32 comparison catches values that are too large; where it has
    // 32 bits, strtol reports them through errno.
    long parsed = strtol(digits, &end, base);
    if (end == digits || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return -1;
    *code = static_cast<int32_t>(parsed);
    return keyIndex < 0 ? -1 : 0;
}

void ApplyVKeyLine(DevParam& param, const char* key, const char* value) {
    // Preset to -1 because ParseVKeyLine leaves the index untouched when the key lacks the "VKEY_"
    // prefix; such a line then ends in the first branch and never indexes the table.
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
    // -1 counts as an entry that holds no code yet. For repeated lines with the same index the
    // last one wins, and the log keeps the replaced code.
    if (param.VKeyTable[index] != -1)
        DLOG(DBG_INIT, "Repeat VKEY index [%d]. Original system KEY Code [%d] was replaced by [%d]", index,
             param.VKeyTable[index], code);
    param.VKeyTable[index] = code;
    DLOG(DBG_INIT, "Get VKEY. Controller KEY Code [%d] => System KEY Code [%d]. Leaving ParseVKEYini().",
         index, code);
}

int ReadDeviceBlock(const char* text, size_t length, int figure, DevParam& param) {
    char header[64];
    // The closing bracket is part of the comparison, so the header must match as a whole word; if
    // a number occurs twice, the first block is read.
    snprintf(header, sizeof(header), "[Device_No.%d]", figure);
    char word[64];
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
    char key[64];
    if (!NextTextWord(text, length, pos, key, nullptr))
        return 1;
    if (strcmp(key, "Physical_Address") == 0) {
        if (!NextTextWord(text, length, pos, key, nullptr))
            return 1;
        // In "Physical_Address usb-1 SupportPoints 10" the address is skipped and "SupportPoints"
        // becomes the first key. In "Physical_Address SupportPoints 10" the key has already been
        // read, and reading on would pair "10" with the wrong word.
        if (!IsBlockKeyword(key) && !NextTextWord(text, length, pos, key, nullptr))
            return 1;
    }

    bool keysOnly = false;  // after VKEYReportMod only virtual-key lines count
    char value[64];
    // On entry to each round key holds the next key word. Words are consumed strictly in pairs,
    // and unknown keys take their value with them, so the following pair stays aligned. Values
    // applied before an early end of the text remain in param.
    for (;;) {
        if (strcmp(key, kEndOfDevice) == 0)
            return 1;
        // An end marker in the value's place drops the unfinished pair and stops here, so the
        // reader does not run on into the next block.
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

// Walks the headers in file order and lets the first one that fits decide, either by its address
// or by having none. "[EndOfFile]" is the fallback that asks for a new block; running out of text
// before any of these gives BLOCK_NONE.
BlockChoice ChooseDeviceBlock(const char* text, size_t length, const char* address) {
    BlockChoice choice = {BLOCK_NONE, -1, 0};
    char word[64];
    size_t pos = 0;
    size_t start = 0;
    if (!NextTextWord(text, length, pos, word, nullptr))  // the file marker
        return choice;
    while (NextTextWord(text, length, pos, word, &start)) {
        if (strcmp(word, kEndOfFile) == 0) {
            // In front of the marker's line break.
            choice.kind = BLOCK_INSERT;
            // With the marker at byte 500 after a line break, the offset is 499: the new block's
            // own leading line break goes there, and the old one still precedes "[EndOfFile]".
            choice.offset = start > 0 ? start - 1 : 0;
            return choice;
        }
        if (!StartsWith(word, kHeaderPrefix))
            continue;
        // sizeof counts the terminating zero, so this is the character right after the prefix: '3'
        // in "[Device_No.3]". If the word ends with the prefix, it is the terminator and fails the
        // digit test.
        char digit = word[sizeof(kHeaderPrefix) - 1];
        if (digit < '0' || digit > '9')
            continue;
        char first[64];
        char second[64];
        size_t secondStart = 0;
        // The first word is the address key and is not checked; the second is the address, or the
        // following key when the address is missing.
        if (!NextTextWord(text, length, pos, first, nullptr) ||
            !NextTextWord(text, length, pos, second, &secondStart))
            return choice;
        if (strcmp(second, address) == 0) {
            choice.kind = BLOCK_MATCH;
            choice.figure = digit - '0';
            return choice;
        }
        if (strcmp(second, "SupportPoints") == 0) {
            choice.kind = BLOCK_ATTACH;
            choice.figure = digit - '0';
            // Points at the character in front of "SupportPoints", normally the line break that
            // ends the address line, so inserted text lands at the end of that line.
            choice.offset = secondStart > 0 ? secondStart - 1 : 0;
            return choice;
        }
    }
    return choice;
}

// Collects the digits of the headers over the whole text before picking, since blocks need not be
// in numeric order: with 0, 3 and 1 in use the result is 2.
int LowestFreeBlockNumber(const char* text, size_t length) {
    bool used[10] = {};
    char word[64];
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
