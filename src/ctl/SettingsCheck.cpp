// Walks the settings file in the daemon's order (file marker, integer pairs,
// "[String]", text pairs, device blocks, "[EndOfFile]") and follows each word
// to where the daemon would put it. Values land in a GlobalSettings record
// and in one DevParam per block through the daemon's own stores, so what is
// printed at the end is what the daemon will use.
#include "ctl/SettingsCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/Platform.h"
#include "base/PortPath.h"
#include "config/DeviceBlocks.h"
#include "config/GlobalSection.h"
#include "config/SettingsKeys.h"
#include "config/WordReader.h"
#include "device/DeviceRules.h"

namespace {

// The markers are compared as whole words with strcmp. kHeaderPrefix and kByteOrderMark are
// compared as prefixes, since more text follows them in the same word.
constexpr char kFileMarker[] = "[MirvakA.ini]";
constexpr char kStringMarker[] = "[String]";
constexpr char kEndOfDevice[] = "[EndOfDevice]";
constexpr char kEndOfFile[] = "[EndOfFile]";
constexpr char kHeaderPrefix[] = "[Device_No.";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int kMaxBlocks = 16;  // blocks kept for the listing; later ones are still checked

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Words that structure the file; never the value of a pair.
bool IsMarker(const char* word) {
    // The loose "[Device" prefix also catches headers that HeaderNumber refuses, such as
    // "[Device_No.12]", so a malformed header still ends a pair instead of being taken as its
    // value.
    return strcmp(word, kFileMarker) == 0 || strcmp(word, kStringMarker) == 0 ||
           strcmp(word, kEndOfDevice) == 0 || strcmp(word, kEndOfFile) == 0 || StartsWith(word, "[Device");
}

// "[String]", a repeated file marker and "[EndOfDevice]" are not in this set, so the global parts
// report them as stray or, for "[String]" in the integer part, act on them.
bool EndsGlobalPart(const char* word) {
    return StartsWith(word, "[Device") || strcmp(word, kEndOfFile) == 0;
}

// The block number of a header "[Device_No.<d>]", or -1.
int HeaderNumber(const char* word) {
    // sizeof counts the terminating NUL, hence the minus one.
    size_t prefix = sizeof(kHeaderPrefix) - 1;
    // The order of the tests keeps the reads inside the string: a matching prefix means
    // word[prefix] is at worst the NUL, and only a digit there lets the next character be read.
    // "[Device_No.3]" gives 3; "[Device_No.12]" gives -1 because "2]" is not "]".
    if (!StartsWith(word, kHeaderPrefix) || !isdigit(static_cast<unsigned char>(word[prefix])) ||
        strcmp(word + prefix + 1, "]") != 0)
        return -1;
    return word[prefix] - '0';
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table. For "ab" and "b" the row starts as 0 1, becomes 1 1 after 'a' and 2
// 1 after 'b', so the result is 1.
size_t EditDistance(const char* a, const char* b) {
    size_t n = strlen(b);
    // Cuts b so that indexes 0 to n fit in row, which has kWordSize entries; the loop over a is
    // bounded by the same size.
    if (n >= kWordSize)
        n = kWordSize - 1;
    size_t row[kWordSize];
    for (size_t j = 0; j <= n; ++j)
        row[j] = j;
    for (size_t i = 1; a[i - 1] && i < kWordSize; ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            // The old value must be saved before row[j] is overwritten, because it is the diagonal
            // of the next column.
            size_t above = row[j];
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three candidates are match or replace from the diagonal, insert from the left
            // neighbour and delete from the row above.
            size_t best = diagonal + cost;
            if (row[j - 1] + 1 < best)
                best = row[j - 1] + 1;
            if (above + 1 < best)
                best = above + 1;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[n];
}

// The wording completes the "belongs to %s" message of UnknownKey. The block case leaves the
// switch so that the function returns a string for an unexpected value too.
const char* SectionName(KeySection section) {
    switch (section) {
        case SECTION_INTEGER:
            return "the integer part (before [String])";
        case SECTION_STRING:
            return "the text part (after [String])";
        case SECTION_BLOCK:
            break;
    }
    return "a device block";
}

// NewBlock clears a Block with memset, so its members must stay plain data without constructors or
// owned memory.
struct Block {
    int number;  // -1 for a header the daemon cannot read
    int line;
    char address[kWordSize];  // "" when the address line is empty
    // Set only when CheckBlock meets "[EndOfDevice]"; otherwise the listing adds ", not closed".
    bool closed;
    DevParam param;
    // The settings line that last mapped each key index, 0 while the index is unmapped.
    int vkeyLine[kVKeyCount];
};

// Makes one pass over one stream, which it borrows and never closes. The phases share m_Word and a
// lookahead of one word: a phase that meets a marker belonging to the next one puts it back. The
// global part has to be stored before any block is read, since block defaults, address checks and
// the choice of block depend on m_Settings.
class Checker {
public:
    Checker(FILE* in, const char* name, FILE* out) : m_Name(name), m_Out(out) {
        m_Cursor = {in, 1, 0};
        // Zeroed before the defaults are applied, so that no field the defaults leave alone is
        // indeterminate. A key missing from the file is then listed with its starting value.
        memset(&m_Settings, 0, sizeof(m_Settings));
        ApplyGlobalDefaults(m_Settings, m_DebugBits, m_DebugPosition);
    }

    // The listing is printed even when CheckLayout gave up early; it then shows the defaults plus
    // whatever was stored up to that point. A single error outranks any number of warnings in the
    // returned status.
    int Run() {
        CheckLayout();
        PrintEffective();
        fprintf(m_Out, "%s: %d error%s, %d warning%s\n", m_Name, m_Errors, m_Errors == 1 ? "" : "s",
                m_Warnings, m_Warnings == 1 ? "" : "s");
        if (m_Errors)
            return CHECK_ERRORS;
        return m_Warnings ? CHECK_WARNINGS : CHECK_CLEAN;
    }

private:
    // ---- words ----
    bool Next() {
        // After a PutBack the word and its line are still in m_Word and m_Line, so nothing is
        // read. There is room for one word only: a PutBack must come before the next Next()
        // overwrites it.
        if (m_Pending) {
            m_Pending = false;
            return true;
        }
        if (!ReadWord(m_Cursor, m_Word))
            return false;
        // Updated only when a word was read, so at the end of the file m_Line still names the line
        // of the last word and messages about a premature end point there.
        m_Line = m_Cursor.wordLine;
        return true;
    }
    // The current word is read again by the next Next().
    void PutBack() { m_Pending = true; }

    // Takes a va_list so that Error and Warning can share the "name:line: kind: " form; va_start
    // and va_end stay with the caller.
    void Report(const char* kind, int line, const char* format, va_list args) {
        fprintf(m_Out, "%s:%d: %s: ", m_Name, line, kind);
        vfprintf(m_Out, format, args);
        fputc('\n', m_Out);
    }
    // The format attribute counts the implicit this as argument 1, so the format string is 3 and
    // the first variable argument is 4.
    void Error(int line, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        // A quiet message is not counted either, so it affects neither the summary nor the exit
        // status.
        if (m_Quiet)
            return;
        va_list args;
        va_start(args, format);
        Report("error", line, format, args);
        va_end(args);
        ++m_Errors;
    }
    void Warning(int line, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        if (m_Quiet)
            return;
        va_list args;
        va_start(args, format);
        Report("warning", line, format, args);
        va_end(args);
        ++m_Warnings;
    }

    // ---- layout ----
    void CheckLayout() {
        if (!Next()) {
            Error(1, "the file is empty; the daemon keeps its defaults");
            return;
        }
        // Tested before the file marker because a marked file would fail that comparison too and
        // get the less helpful message.
        if (StartsWith(m_Word, kByteOrderMark)) {
            Error(
                m_Line,
                "the file begins with a byte-order mark (EF BB BF), so its first word is not %s; the daemon "
                "ignores the whole file: save it without one",
                kFileMarker);
            return;
        }
        if (strcmp(m_Word, kFileMarker) != 0) {
            Error(m_Line, "the first word is '%s', not %s; the daemon ignores the whole file", m_Word,
                  kFileMarker);
            return;
        }
        // A part returns false when it has already dealt with what follows: either the file ended,
        // or CheckIntegerPart ran CheckBlocks itself because "[String]" was missing.
        if (!CheckIntegerPart() || !CheckStringPart())
            return;
        CheckBlocks();
    }

    // Reads a pair; false at the end of the file or when a marker stands
    // where the key or the value belongs (the marker is then put back).
    enum PairRead { PAIR_OK, PAIR_MARKER, PAIR_END };
    // The arrays are passed by reference so that sizeof gives the whole buffer. After PAIR_MARKER
    // the caller fetches the marker with Next(), which cannot fail then because the word is
    // pending. For "DeviceNums [String]" the key is reported and dropped, and "[String]" still
    // ends the integer part.
    PairRead ReadPair(char (&key)[kWordSize], int& keyLine, char (&value)[kWordSize]) {
        if (!Next())
            return PAIR_END;
        if (IsMarker(m_Word)) {
            PutBack();
            return PAIR_MARKER;
        }
        // The key has to be copied out because reading the value overwrites m_Word.
        memcpy(key, m_Word, sizeof(key));
        keyLine = m_Line;
        if (!Next()) {
            Error(keyLine, "%s has no value; the file ends", key);
            return PAIR_END;
        }
        if (IsMarker(m_Word)) {
            Error(keyLine, "%s has no value (%s stands in its place); the pair is dropped", key, m_Word);
            PutBack();
            return PAIR_MARKER;
        }
        memcpy(value, m_Word, sizeof(value));
        return PAIR_OK;
    }

    // A marker that belongs nowhere here.
    void StrayMarker() { Error(m_Line, "%s is out of place here and is ignored", m_Word); }

    // Returns true only at "[String]".
    bool CheckIntegerPart() {
        char key[kWordSize];
        char value[kWordSize];
        int keyLine = 0;
        bool first = true;
        for (;;) {
            PairRead read = ReadPair(key, keyLine, value);
            if (read == PAIR_END) {
                // Reported in addition to ReadPair's own message when the file ends between a key
                // and its value.
                Error(m_Line, "the file ends before %s", kStringMarker);
                return false;
            }
            if (read == PAIR_MARKER) {
                Next();
                if (strcmp(m_Word, kStringMarker) == 0)
                    return true;
                // Without "[String]" the blocks are still checked from here, so their mistakes
                // show up in the same run; false keeps the caller from going on to the text part.
                if (EndsGlobalPart(m_Word)) {
                    Error(m_Line, "%s is missing before %s", kStringMarker, m_Word);
                    PutBack();
                    CheckBlocks();
                    return false;
                }
                StrayMarker();
                continue;
            }
            // Cleared only by a complete pair, so a stray marker or a key without a value does not
            // use up the place of the first pair.
            if (first) {
                first = false;
                CheckFirstPair(key, keyLine, value);
            } else {
                CheckIntegerPair(key, keyLine, value);
            }
        }
    }

    // The first pair is consumed whatever it holds: a file that starts with "DeviceNums 2" loses
    // that setting, even though the key is valid later on. m_DebugBits changes only when both the
    // key and the hexadecimal value are right.
    void CheckFirstPair(const char* key, int line, const char* value) {
        if (strcmp(key, "DebugEnableBits") != 0) {
            Error(line, "the first pair must be DebugEnableBits; the daemon drops '%s %s'", key, value);
            return;
        }
        unsigned int bits;
        if (ParseHexWord(value, &bits) != 0) {
            Error(line, "DebugEnableBits value '%s' is not a hexadecimal number; the pair is dropped", value);
            return;
        }
        m_DebugBits = bits;
    }

    // Checks a decimal value against the key; true when the daemon stores it.
    bool CheckNumber(const SettingsKey& entry, const char* key, int line, const char* value,
                     int32_t& number) {
        int parsed;
        if (ParseDecimalWord(value, &parsed) != 0) {
            Error(line, "%s value '%s' is not a whole number; the pair is dropped", key, value);
            return false;
        }
        number = parsed;
        // -1 stands for "not set" and is never stored. It is worth a warning only where the
        // default is something else; with a default of -1 the line is passed over silently.
        if (number == -1) {
            if (entry.defaultValue != -1)
                Warning(line, "%s value -1 changes nothing; the default %d stays", key, entry.defaultValue);
            return false;
        }
        // A refused value is reported as an error, but the function still returns true, so the
        // caller goes on with the number. Only an unreadable number or -1 stops it.
        if (!SettingsValueAccepted(entry, number)) {
            if (entry.choices) {
                // Each snprintf appends at the current end with the space that is left, so a long
                // list is cut instead of overrunning the buffer. Choices 1, 2 and 5 give "1, 2,
                // 5".
                char list[128] = "";
                for (size_t i = 0; i < entry.choiceCount; ++i)
                    snprintf(list + strlen(list), sizeof(list) - strlen(list), "%s%d", i ? ", " : "",
                             entry.choices[i]);
                Error(line, "%s value %d is not one the daemon accepts (%s)", key, number, list);
            } else {
                Error(line, "%s value %d is out of range (%d to %d)", key, number, entry.minimum,
                      entry.maximum);
            }
        } else if (entry.effect == EFFECT_STORED) {
            Warning(line, "%s is read but changes nothing", key);
        }
        return true;
    }

    // seenLine is the caller's slot for this key. 0 means not seen yet, which works because file
    // lines count from 1.
    void Repeated(int& seenLine, const char* key, int line) {
        if (seenLine)
            Warning(line, "%s is given again (first on line %d); this value replaces it", key, seenLine);
        seenLine = line;
    }

    void CheckIntegerPair(const char* key, int line, const char* value) {
        const SettingsKey* entry = FindSettingsKey(SECTION_INTEGER, key);
        if (!entry) {
            UnknownKey(SECTION_INTEGER, key, line);
            return;
        }
        // The one valid place for a hexadecimal key is handled by CheckFirstPair, so here it can
        // only be a late one.
        if (entry->kind == KIND_HEX) {
            Warning(line, "%s counts only as the first pair; this one changes nothing", key);
            return;
        }
        int32_t number;
        if (!CheckNumber(*entry, key, line, value, number))
            return;
        // The entry's position in kSettingsKeys is the index of its slot, so the table must not
        // outgrow the 64 slots of m_SeenLine or of seen in CheckBlock.
        Repeated(m_SeenLine[entry - kSettingsKeys], key, line);
        // The debug position is kept outside GlobalSettings in a single byte, so it cannot go
        // through StoreSettingsValue like the other integers.
        if (entry->record == RECORD_DEBUG_POSITION)
            m_DebugPosition = static_cast<uint8_t>(number);
        else
            StoreSettingsValue(*entry, &m_Settings, number);
    }

    void UnknownKey(KeySection section, const char* key, int line) {
        for (const SettingsKey& other : AllSettingsKeys()) {
            // A key that exists in another section is misplaced, not misspelled, so this search
            // comes before the one for similar names. Using FindSettingsKey instead of comparing
            // names applies the same matching as the real lookup.
            if (other.section != section && FindSettingsKey(other.section, key) == &other) {
                Warning(line, "%s belongs to %s; here it is ignored", key, SectionName(other.section));
                return;
            }
        }
        if (const SettingsKey* nearest = NearestKey(section, key))
            Warning(line, "unknown key '%s' is ignored (did you mean '%s'?)", key, nearest->name);
        else
            Warning(line, "unknown key '%s' is ignored", key);
    }

    // The key of the section that key is most likely a misspelling of, or
    // nullptr when none is close.
    static const SettingsKey* NearestKey(KeySection section, const char* key) {
        const SettingsKey* nearest = nullptr;
        size_t best = 0;
        for (const SettingsKey& candidate : AllSettingsKeys()) {
            if (candidate.section != section)
                continue;
            size_t distance = EditDistance(key, candidate.name);
            // The strict comparison keeps the first candidate in table order when two are equally
            // close.
            if (!nearest || distance < best) {
                nearest = &candidate;
                best = distance;
            }
        }
        size_t length = strlen(key);
        // The tolerated distance grows with the length of the key: 2 up to 8 characters, then 3
        // for 9 (9 / 4 + 1) and 6 for 20. "DevceNums" is one edit from "DeviceNums" and gets the
        // suggestion; a word unlike any key gets none.
        return nearest && best <= (length < 9 ? 2 : length / 4 + 1) ? nearest : nullptr;
    }

    // Returns true with the block header or "[EndOfFile]" put back, since CheckBlocks has to see
    // that word itself.
    bool CheckStringPart() {
        char key[kWordSize];
        char value[kWordSize];
        int keyLine = 0;
        for (;;) {
            PairRead read = ReadPair(key, keyLine, value);
            if (read == PAIR_END) {
                Error(m_Line, "the file ends without %s", kEndOfFile);
                return false;
            }
            if (read == PAIR_MARKER) {
                Next();
                if (EndsGlobalPart(m_Word)) {
                    PutBack();
                    return true;
                }
                StrayMarker();
                continue;
            }
            CheckStringPair(key, keyLine, value);
        }
    }

    void CheckStringPair(const char* key, int line, const char* value) {
        const SettingsKey* entry = FindSettingsKey(SECTION_STRING, key);
        if (!entry) {
            UnknownKey(SECTION_STRING, key, line);
            return;
        }
        // The word "default" leaves the setting as it stands: it takes no slot and is not
        // remembered as an occurrence of the key.
        if (strcmp(value, "default") == 0)
            return;
        // SerialPath and DevPID are lists: each accepted line takes the next slot, so giving them
        // again is normal and Repeated is not called.
        if (strcmp(entry->name, "SerialPath") == 0) {
            if (m_SerialSlots >= kCustomSerialSlots) {
                Warning(line, "more than %d serial paths; %s is ignored", kCustomSerialSlots, value);
                return;
            }
            if (!PathFits(key, line, value))
                return;
            // The slot count moves only after both checks have passed, so a refused path leaves no
            // gap in the list.
            CopyPortPath(m_Settings.CustomSerialPath[m_SerialSlots++], value);
        } else if (strcmp(entry->name, "DevPID") == 0) {
            CheckProductId(key, line, value);
        } else if (strcmp(entry->name, "UinputPath") == 0) {
            if (!PathFits(key, line, value))
                return;
            Repeated(m_SeenLine[entry - kSettingsKeys], key, line);
            CopyPortPath(m_Settings.UinputPath, value);
        } else {
            Repeated(m_SeenLine[entry - kSettingsKeys], key, line);
            // The name has to be in m_Settings before ResolveAccessGroup runs, because that call
            // gets only the record. This branch takes every text key not named above, so a new key
            // in the section needs its own branch.
            snprintf(m_Settings.AccessGroup, sizeof(m_Settings.AccessGroup), "%s", value);
            if (ResolveAccessGroup(m_Settings) != 0)
                Warning(line,
                        "AccessGroup '%s' names no group on this machine; the daemon keeps the open modes "
                        "(event nodes 0666, tool pipes 0622 and 0644)",
                        value);
        }
    }

    // The daemon refuses a path longer than its port path buffers, whole.
    bool PathFits(const char* key, int line, const char* value) {
        if (PortPathFits(value))
            return true;
        // The precision of 48 keeps an overlong path from flooding the message. The limit shown is
        // one less than kPortPathMax, which leaves room for the terminating NUL.
        Error(line, "%s value %.48s... is longer than %d characters; the daemon does not use it", key, value,
              (int)kPortPathMax - 1);
        return false;
    }

    void CheckProductId(const char* key, int line, const char* value) {
        if (strlen(value) > 4) {
            Error(line, "%s value '%s' has more than 4 characters; the daemon skips it", key, value);
            return;
        }
        // The break leaves only the loop: "12G4" is reported and still takes a slot, whereas
        // "12345" has returned above without one.
        for (const char* c = value; *c; ++c) {
            if (!isxdigit(static_cast<unsigned char>(*c))) {
                Error(line, "%s value '%s' is not a hexadecimal product ID", key, value);
                break;
            }
        }
        if (m_PidSlots >= kDevPidSlots) {
            Warning(line, "more than %d product IDs; %s is ignored", kDevPidSlots, value);
            return;
        }
        snprintf(m_Settings.DevPID[m_PidSlots++], sizeof(m_Settings.DevPID[0]), "%s", value);
    }

    // ---- blocks ----
    void CheckBlocks() {
        // Reads one word at a time, not pairs, so each loose word between blocks gets its own
        // warning. Blocks consume their own "[EndOfDevice]", so one seen here is stray.
        while (Next()) {
            if (strcmp(m_Word, kEndOfFile) == 0) {
                if (Next())
                    Warning(m_Line, "text after %s is ignored", kEndOfFile);
                // The choice of block can be judged only after all headers are known; it is
                // checked at a premature end of the file too.
                CheckBlockChoice();
                return;
            }
            if (StartsWith(m_Word, "[Device")) {
                CheckBlock();
            } else if (IsMarker(m_Word)) {
                StrayMarker();
            } else {
                Warning(m_Line, "'%s' outside any block is ignored", m_Word);
            }
        }
        Error(m_Line, "the file ends without %s", kEndOfFile);
        CheckBlockChoice();
    }

    Block* NewBlock(int number, int line) {
        // From the 17th block on, all blocks share m_Spare, each overwriting the one before.
        // m_BlockCount stays at 16, so these blocks are neither listed nor found by the searches
        // for duplicates.
        Block* block = m_BlockCount < kMaxBlocks ? &m_Blocks[m_BlockCount++] : &m_Spare;
        memset(block, 0, sizeof(*block));
        block->number = number;
        block->line = line;
        // Applied after the memset and before any pair is read, so the keys of the block override
        // the defaults. UseDriverCalib must already hold its final value.
        SetDevParamDefaults(block->param, m_Settings.UseDriverCalib);
        return block;
    }

    void CheckBlock() {
        // The number and the line are taken first, because reading on replaces m_Word and m_Line.
        int number = HeaderNumber(m_Word);
        int line = m_Line;
        if (number < 0)
            Error(line,
                  "block header %s is not [Device_No.0] to [Device_No.9]; the daemon cannot use the block",
                  m_Word);
        // Runs before NewBlock, or the block would find itself. Unreadable headers are left out,
        // since two blocks numbered -1 are not duplicates of each other.
        for (int i = 0; i < m_BlockCount && number >= 0; ++i) {
            if (m_Blocks[i].number == number) {
                Error(line,
                      "block number %d is used again (first on line %d); the daemon reads only the first",
                      number, m_Blocks[i].line);
                break;
            }
        }
        // A block with a bad or repeated number is still read to its end, so the mistakes inside
        // it are reported too.
        Block& block = *NewBlock(number, line);
        CheckAddressLine(block);

        char key[kWordSize];
        char value[kWordSize];
        int keyLine = 0;
        bool keysOnly = false;
        // Local to the block, so the same key in two blocks does not count as repeated.
        int seen[64] = {};
        for (;;) {
            PairRead read = ReadPair(key, keyLine, value);
            if (read == PAIR_END || read == PAIR_MARKER) {
                // Silence ends with the block, before the message about a missing "[EndOfDevice]",
                // which is therefore always printed. When the words are one off, the last value
                // may pair up with "[EndOfDevice]"; ReadPair has then already dropped its "has no
                // value" message.
                m_Quiet = false;
                if (read == PAIR_MARKER && Next() && strcmp(m_Word, kEndOfDevice) == 0) {
                    block.closed = true;
                    CheckPanelArea(block, line);
                    return;
                }
                // Any other marker goes back to CheckBlocks, so a header that follows an unclosed
                // block still starts a block of its own.
                if (read == PAIR_MARKER)
                    PutBack();
                Error(line, "the block has no %s", kEndOfDevice);
                return;
            }
            CheckBlockPair(block, key, keyLine, value, keysOnly, seen);
            // Set after the pair was checked, so VKEYReportMod itself is treated as an ordinary
            // key. It is never reset within the block.
            if (!keysOnly && strcmp(key, "VKEYReportMod") == 0)
                keysOnly = true;
        }
    }

    // The panel's area counts only with both of its sides.
    void CheckPanelArea(const Block& block, int line) {
        // Zero and negative sizes count as not set. A width of 300 with a height of 0 draws the
        // warning that PanelWidthMM is set without PanelHeightMM.
        const bool width = block.param.PanelWidthMM > 0, height = block.param.PanelHeightMM > 0;
        if (width != height)
            Warning(line,
                    "%s is set without %s; the size of the devices comes from the descriptor or the nominal "
                    "area",
                    width ? "PanelWidthMM" : "PanelHeightMM", width ? "PanelHeightMM" : "PanelWidthMM");
    }

    // The first line of a block: the address key, then the address or
    // nothing (the next word is then a key of the block).
    void CheckAddressLine(Block& block) {
        // The silent returns at the end of the file are enough, because the loop in CheckBlock
        // then reports the unclosed block.
        if (!Next())
            return;
        if (strcmp(m_Word, "Physical_Address") != 0) {
            Error(m_Line,
                  "the block does not begin with Physical_Address; the daemon misreads the block choice");
            // The word goes back so that the pair loop reads it as the first key of the block.
            PutBack();
            return;
        }
        const int keyLine = m_Line;
        if (!Next())
            return;
        // A known block key or a marker here means the address line was empty, as in
        // "Physical_Address" followed by "SupportPoints 10" on the next line. The word is put back
        // and block.address stays "".
        if (IsMarker(m_Word) || FindSettingsKey(SECTION_BLOCK, m_Word)) {
            // A controller claims a block without an address only when
            // SupportPoints follows the address key.
            if (m_Settings.MaxDeviceNums >= 2 && strcmp(m_Word, "SupportPoints") != 0)
                Warning(m_Line,
                        "the block has no address and %s follows, not SupportPoints; with DeviceNums %d no "
                        "controller takes it",
                        m_Word, m_Settings.MaxDeviceNums);
            PutBack();
            return;
        }
        // Copied before SwallowedKey is called, since that reads one word ahead and overwrites
        // m_Word.
        snprintf(block.address, sizeof(block.address), "%s", m_Word);
        if (SwallowedKey(keyLine))
            return;
        if (!PortPathFits(block.address))
            Error(m_Line, "address %.48s... is longer than %d characters; no controller's address matches it",
                  block.address, (int)kPortPathMax - 1);
        // NewBlock has already counted this block, so the loop stops one short to keep an address
        // from matching itself. Blocks with an empty address returned earlier and are never
        // reported as duplicates.
        for (int i = 0; i + 1 < m_BlockCount; ++i) {
            if (strcmp(m_Blocks[i].address, block.address) == 0) {
                Error(m_Line, "address %s is used again (first in the block on line %d)", block.address,
                      m_Blocks[i].line);
                break;
            }
        }
    }

    // An empty address line followed by a line "key value" whose key the
    // daemon does not know: the daemon takes that key (the current word) for
    // the address and reads the rest of the block one word off, so every
    // later pair is nonsense. Said once, with the key and its line; the
    // block's own messages would only repeat it and are left out. True when
    // it was so.
    bool SwallowedKey(int keyLine) {
        // A word on the same line as Physical_Address is an ordinary address.
        if (m_Line == keyLine)
            return false;
        char word[kWordSize];
        memcpy(word, m_Word, sizeof(word));
        const int wordLine = m_Line;
        const bool more = Next();
        const bool followed = more && m_Line == wordLine && !IsMarker(m_Word);
        if (more)
            PutBack();
        if (!followed)
            return false;  // an address on a line of its own
        const SettingsKey* nearest = NearestKey(SECTION_BLOCK, word);
        Error(wordLine,
              "'%s' is taken as the address: Physical_Address on line %d has no value and '%s' is no "
              "key%s%s%s; "
              "the daemon reads the rest of the block one word off and uses none of it",
              word, keyLine, word, nearest ? " (did you mean '" : "", nearest ? nearest->name : "",
              nearest ? "'?)" : "");
        // Set after the error, which it would otherwise silence. CheckBlock clears it at the end
        // of the block.
        m_Quiet = true;
        return true;
    }

    void CheckBlockPair(Block& block, const char* key, int line, const char* value, bool keysOnly,
                        int* seen) {
        const SettingsKey* entry = FindSettingsKey(SECTION_BLOCK, key);
        if (!entry) {
            UnknownKey(SECTION_BLOCK, key, line);
            return;
        }
        // Matrix lines are handled before the test of keysOnly, because they are accepted on both
        // sides of VKEYReportMod; for the other kinds that position matters.
        if (entry->kind == KIND_MATRIX) {
            CheckMatrix(block, key, line, value, seen[entry - kSettingsKeys]);
            return;
        }
        if (entry->kind == KIND_VKEY) {
            if (!keysOnly)
                Warning(line, "%s before VKEYReportMod is ignored; key lines count only after it", key);
            else
                CheckKeyLine(block, key, line, value);
            return;
        }
        if (keysOnly) {
            Warning(line, "%s after VKEYReportMod is ignored; only VKEY_ lines count there", key);
            return;
        }
        if (entry->kind == KIND_TEXT) {
            Warning(line, "%s belongs on the first line of the block; here it is ignored", key);
            return;
        }
        int32_t number;
        if (!CheckNumber(*entry, key, line, value, number))
            return;
        Repeated(seen[entry - kSettingsKeys], key, line);
        // For these keys the only question is whether the file disagrees with the value the daemon
        // writes: UseDriverCalib for SendRawPoints, the table's default for the rest. Nothing is
        // stored, so the listing keeps the block's default.
        if (entry->effect == EFFECT_WRITTEN) {
            int32_t written =
                strcmp(key, "SendRawPoints") == 0 ? m_Settings.UseDriverCalib : entry->defaultValue;
            if (number != written)
                Warning(line, "%s is written by the daemon and never read; %d changes nothing", key, number);
            return;
        }
        // The daemon's own store, so the listing shows what it keeps.
        ApplyDeviceKey(block.param, key, value);
    }

    // The matrix counts wherever it stands in the block.
    void CheckMatrix(Block& block, const char* key, int line, const char* value, int& seenLine) {
        // Parsed into a local array, so a refused text leaves an earlier matrix of the block in
        // force.
        double coefficients[kCalibCoefficients];
        const CalibParseResult result = ParseCalibrationText(value, strlen(value), coefficients);
        if (result != CALIB_OK) {
            Error(line, "%s value '%s' is refused: %s; the line is ignored", key, value,
                  CalibParseProblem(result));
            return;
        }
        Repeated(seenLine, key, line);
        SetCalibrationMatrix(block.param.CalibrationMatrix, coefficients);
    }

    void CheckKeyLine(Block& block, const char* key, int line, const char* value) {
        // The table entry supplies the permitted range of codes. The result is dereferenced
        // directly, so the table must keep an entry of this name.
        const SettingsKey& entry = *SettingsKeyNamed("VKEY_");
        int index = -1;
        int32_t code = 0;
        int result = ParseVKeyLine(key, value, &index, &code);
        // The index is tested before the result, so that a bad index gets its own message. It is
        // used as a subscript further down, so ParseVKeyLine must leave it negative for an index
        // outside the table.
        if (index < 0) {
            Error(line, "%s: the key index must be 0 to %d; the line is ignored", key, kVKeyCount - 1);
            return;
        }
        if (result != 0) {
            Error(line,
                  "%s value '%s' is no key code (BACK, HOME, MENU, SEARCH or a number); the line is ignored",
                  key, value);
            return;
        }
        // Unlike in CheckNumber, a code out of range is dropped here and the earlier mapping
        // stays.
        if (!SettingsValueAccepted(entry, code)) {
            Error(line, "%s value %d is out of range (%d to %d)", key, code, entry.minimum, entry.maximum);
            return;
        }
        if (block.vkeyLine[index])
            Warning(line, "key %d is mapped again (first on line %d); this code replaces it", index,
                    block.vkeyLine[index]);
        block.vkeyLine[index] = line;
        block.param.VKeyTable[index] = code;
    }

    // With one controller the daemon always reads block 0.
    void CheckBlockChoice() {
        // With two or more controllers the blocks are chosen by address, so a missing block 0 does
        // not matter. A file without any block is accepted in silence, and past this test
        // m_Blocks[0] is known to exist.
        if (m_Settings.MaxDeviceNums >= 2 || m_BlockCount == 0)
            return;
        for (int i = 0; i < m_BlockCount; ++i) {
            if (m_Blocks[i].number == 0)
                return;
        }
        Warning(m_Blocks[0].line,
                "DeviceNums is %d and there is no block 0; the controller keeps the defaults",
                m_Settings.MaxDeviceNums);
    }

    // ---- what the daemon will use ----
    void PrintEffective() {
        fprintf(m_Out, "Global settings the daemon uses:\n");
        // The listing follows the order of the key table, not that of the file. The debug bits are
        // printed in hexadecimal, as they are written in the file.
        for (const SettingsKey& key : AllSettingsKeys()) {
            if (key.section == SECTION_BLOCK)
                continue;
            switch (key.record) {
                case RECORD_DEBUG_BITS:
                    fprintf(m_Out, "  %-20s %x\n", key.name, m_DebugBits);
                    break;
                case RECORD_DEBUG_POSITION:
                    fprintf(m_Out, "  %-20s %d\n", key.name, m_DebugPosition);
                    break;
                case RECORD_GLOBALS:
                    fprintf(m_Out, "  %-20s %d\n", key.name, LoadSettingsValue(key, &m_Settings));
                    break;
                default:
                    PrintText(key.name);
                    break;
            }
        }
        for (int i = 0; i < m_BlockCount; ++i)
            PrintBlock(m_Blocks[i]);
    }

    void PrintText(const char* name) {
        // The list keys print one line for each slot in use, or a placeholder when there is none.
        if (strcmp(name, "SerialPath") == 0) {
            for (int slot = 0; slot < m_SerialSlots; ++slot)
                fprintf(m_Out, "  %-20s %s\n", "SerialPath", m_Settings.CustomSerialPath[slot]);
            if (m_SerialSlots == 0)
                fprintf(m_Out, "  %-20s %s\n", "SerialPath", "(the standard ports)");
        } else if (strcmp(name, "DevPID") == 0) {
            for (int slot = 0; slot < m_PidSlots; ++slot)
                fprintf(m_Out, "  %-20s %s\n", "DevPID", m_Settings.DevPID[slot]);
            if (m_PidSlots == 0)
                fprintf(m_Out, "  %-20s %s\n", "DevPID", "(none)");
        } else if (strcmp(name, "UinputPath") == 0) {
            fprintf(m_Out, "  %-20s %s\n", name, m_Settings.UinputPath);
        } else {
            fprintf(m_Out, "  %-20s %s\n", name,
                    m_Settings.AccessGroup[0] ? m_Settings.AccessGroup : "(none)");
        }
    }

    void PrintBlock(const Block& block) {
        // Only the heading differs for an unreadable header; the values read from that block are
        // still listed below it.
        if (block.number < 0)
            fprintf(m_Out, "Block on line %d: not used\n", block.line);
        else
            fprintf(m_Out, "[Device_No.%d] (line %d)%s:\n", block.number, block.line,
                    block.closed ? "" : ", not closed");
        fprintf(m_Out, "  %-20s %s\n", "Physical_Address", block.address[0] ? block.address : "(none)");
        for (const SettingsKey& key : AllSettingsKeys()) {
            // The address, the matrix and the key codes are not plain numbers of this record and
            // are printed separately.
            if (key.record == RECORD_DEVPARAM)
                fprintf(m_Out, "  %-20s %d\n", key.name, LoadSettingsValue(key, &block.param));
        }
        if (block.param.CalibrationMatrix.bInForce) {
            char matrix[160];
            FormatCalibration(block.param.CalibrationMatrix.value, matrix, sizeof(matrix));
            fprintf(m_Out, "  %-20s %s\n", "CalibrationMatrix", matrix);
        }
        for (int index = 0; index < kVKeyCount; ++index) {
            // -1 marks an unmapped key. The five characters of "VKEY_" and the field of 15 add up
            // to the 20 columns of the other names.
            if (block.param.VKeyTable[index] != -1)
                fprintf(m_Out, "  VKEY_%-15d %d\n", index, block.param.VKeyTable[index]);
        }
    }

    // Borrowed like the streams, so the string must outlive the checker.
    const char* m_Name;
    FILE* m_Out;
    WordCursor m_Cursor;
    char m_Word[kWordSize] = {};
    int m_Line = 0;
    bool m_Pending = false;
    int m_Errors = 0;
    int m_Warnings = 0;
    // Inside a block read one word off: its messages follow from one cause.
    bool m_Quiet = false;

    GlobalSettings m_Settings;
    uint32_t m_DebugBits = 0;
    uint8_t m_DebugPosition = 0;
    // Both slot counters are the number of slots in use and also the index of the next free one.
    int m_SerialSlots = 0;
    int m_PidSlots = 0;
    int m_SeenLine[64] = {};
    // Not initialised by the constructor; only the first m_BlockCount entries, set up by NewBlock,
    // may be read.
    Block m_Blocks[kMaxBlocks];
    Block m_Spare;  // a block beyond kMaxBlocks: checked, not listed
    int m_BlockCount = 0;
};

// The settings file as the daemon takes it: no link at the name, no wait on
// a FIFO, a regular file of at most kMaxSettingsFileSize bytes. nullptr with
// the reason otherwise.
FILE* OpenChecked(const char* path, char (&reason)[128]) {
    // On success the reason stays empty and the caller owns the returned stream.
    reason[0] = '\0';
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOFOLLOW makes a
    // link in the last path component fail with ELOOP.
    int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = StartsWith(path, "/data/") ? plat::Open(path, flags) : open(path, flags);
    if (fd < 0) {
        snprintf(reason, sizeof(reason), "cannot open the file: %s",
                 errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return nullptr;
    }
    struct stat info;
    const char* refusal = nullptr;
    // The checks use the open descriptor, not the path, so they apply to the very file that will
    // be read even if the name is replaced meanwhile.
    if (fstat(fd, &info) != 0)
        refusal = "cannot read the file's status";
    else if (!S_ISREG(info.st_mode))
        refusal = "not a regular file; the daemon refuses it";
    else if (static_cast<unsigned long long>(info.st_size) > kMaxSettingsFileSize)
        refusal = "larger than 1 MiB; the daemon refuses it";
    FILE* file = nullptr;
    if (!refusal) {
        // Non-blocking mode was needed only for the open; it is switched off once the file is
        // known to be regular.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file = fdopen(fd, "r");
        if (!file)
            refusal = "cannot read the file";
    }
    // After a successful fdopen the stream owns the descriptor, so it is closed here only when
    // there is no stream. Each way of getting here has set refusal.
    if (!file) {
        snprintf(reason, sizeof(reason), "%s", refusal);
        close(fd);
    }
    return file;
}

}  // namespace

// Reads from the stream's current position and leaves it open for the caller.
int CheckSettingsStream(FILE* in, const char* name, FILE* out) {
    Checker checker(in, name, out);
    return checker.Run();
}

int CheckSettingsFile(const char* path, FILE* out) {
    char reason[128];
    FILE* file = OpenChecked(path, reason);
    if (!file) {
        fprintf(out, "%s:0: error: %s\n", path, reason);
        fprintf(out, "%s: 1 error, 0 warnings\n", path);
        return CHECK_ERRORS;
    }
    int status = CheckSettingsStream(file, path, out);
    fclose(file);
    return status;
}
