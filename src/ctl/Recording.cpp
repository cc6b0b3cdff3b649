/*
 * Reads and writes the text form of a recording. ParseRecording cuts the text into lines, demands
 * the magic line first, takes the key lines through a table and passes lines starting with "+" to
 * ParseReportLine. It stops at the first fault with the line number in error, and rec may then be
 * partly filled. FormatRecordingHeader and FormatRecordedReport write the same form and check
 * nothing, so their caller has to supply values within the limits.
 */
#include "ctl/Recording.h"

#include <cstring>

namespace {

// Written by FormatRecordingHeader and compared whole by ParseRecording; changing it makes
// existing recordings unreadable.
const char kMagic[] = "# mirvak-recording 1";

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "05 0d 09 04": two hex digits per byte, one space between bytes.
int ParseHexBytes(const std::string& s, size_t max, std::vector<uint8_t>& out, std::string& why) {
    // An empty string yields zero bytes and success, so callers that need bytes test for that
    // themselves.
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        // The length test comes first so that s[i + 1] is not read past the end; "05 0" fails
        // here.
        if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) {
            why = "bytes must be pairs of hex digits";
            return -1;
        }
        if (out.size() >= max) {
            why = "more than " + std::to_string(max) + " bytes";
            return -1;
        }
        out.push_back(uint8_t(HexDigit(s[i]) << 4 | HexDigit(s[i + 1])));
        i += 2;
        if (i < s.size()) {
            // Refuses a trailing space and a double space, so one byte sequence has one spacing.
            if (s[i] != ' ' || i + 1 == s.size() || s[i + 1] == ' ') {
                why = "bytes must be separated by one space";
                return -1;
            }
            ++i;
        }
    }
    return 0;
}

int ParseHex16(const std::string& s, uint16_t& v) {
    // Exactly four digits, shifted in from the left: "12ab" goes through 0x1, 0x12 and 0x12a to
    // 0x12ab.
    if (s.size() != 4)
        return -1;
    v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return -1;
        v = uint16_t(v << 4 | d);
    }
    return 0;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool Printable(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A key's position in kFields is also its index in seen.
struct Field {
    const char* key;
    size_t maxText;  // 0: not a text field
};

int ParseReportLine(const std::string& line, RecordedReport& r, std::string& why) {
    // The caller has already matched the '+' at index 0. "+001500 05 0d" gives offset 1500 and the
    // bytes 05 0d.
    size_t i = 1;
    uint64_t v = 0;
    size_t digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        // The digit limit keeps v at or below kRecMaxOffsetUs, far from overflowing 64 bits.
        if (++digits > 12) {
            why = "time offset longer than 12 digits";
            return -1;
        }
        v = v * 10 + uint64_t(line[i] - '0');
        ++i;
    }
    if (digits == 0) {
        why = "time offset missing after '+'";
        return -1;
    }
    if (i >= line.size() || line[i] != ' ' || i + 1 >= line.size()) {
        why = "report bytes missing after the time offset";
        return -1;
    }
    r.offsetUs = v;
    if (ParseHexBytes(line.substr(i + 1), kRecMaxReport, r.bytes, why) != 0)
        return -1;
    return 0;
}

}  // namespace

int ParseRecording(const char* text, size_t size, Recording& rec, std::string& error) {
    rec = Recording();
    // The numbers 2 (id) and 3 (descriptor) are used directly further down, so reordering kFields
    // means changing them too.
    bool seen[9] = {};
    static const Field kFields[] = {
        {"name", kRecMaxName}, {"phys", kRecMaxPhys},  {"id", 0},           {"descriptor", 0},
        {"type", kRecMaxText}, {"model", kRecMaxText}, {"fw", kRecMaxText}, {"iap", 0}};
    const size_t kFieldCount = sizeof kFields / sizeof kFields[0];
    size_t pos = 0;
    size_t lineNo = 0;
    bool inReports = false;
    // Returns -1 so that each check can report and leave in one statement; lineNo is captured by
    // reference and is current.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return -1;
    };
    while (pos < size) {
        ++lineNo;
        const char* start = text + pos;
        const void* nl = memchr(start, '\n', size - pos);
        // The last line may lack its newline; it then runs to the end of the text.
        size_t len = nl ? size_t(static_cast<const char*>(nl) - start) : size - pos;
        pos += len + (nl ? 1 : 0);
        if (len > kRecMaxLine)
            return fail("line longer than " + std::to_string(kRecMaxLine) + " characters");
        if (memchr(start, '\0', len))
            return fail("NUL byte in the line");
        std::string line(start, len);
        // Accepts files saved with CRLF line ends. The length limit above still counts the '\r'.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (lineNo == 1) {
            if (line != kMagic)
                return fail(std::string("not a recording (the first line must be \"") + kMagic + "\")");
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '+') {
            if (!seen[3])
                return fail("report before the descriptor line");
            if (rec.reports.size() >= kRecMaxReports)
                return fail("more than " + std::to_string(kRecMaxReports) + " reports");
            RecordedReport r;
            std::string why;
            if (ParseReportLine(line, r, why) != 0)
                return fail(why);
            // Equal offsets are allowed, since two reports can fall in the same microsecond.
            // Replay relies on this order when it sends everything due from the front.
            if (!rec.reports.empty() && r.offsetUs < rec.reports.back().offsetUs)
                return fail("time offset goes back");
            rec.reports.push_back(std::move(r));
            inReports = true;
            continue;
        }
        if (inReports)
            return fail("header line after the reports");
        // An empty value may have lost its space to an editor: "type:".
        size_t colon = line.find(':');
        bool bare = colon != std::string::npos && colon + 1 == line.size();
        if (colon == std::string::npos || (!bare && line[colon + 1] != ' '))
            return fail("expected \"key: value\" or a report line \"+OFFSET BYTES\"");
        std::string key = line.substr(0, colon);
        // For "type: " colon + 2 equals the size and substr gives an empty string; for "type:" it
        // would lie past the end and throw, hence the bare case.
        std::string value = bare ? std::string() : line.substr(colon + 2);
        size_t f = 0;
        while (f < kFieldCount && key != kFields[f].key)
            ++f;
        if (f == kFieldCount)
            return fail("unknown key '" + key.substr(0, 32) + "'");
        if (seen[f])
            return fail("key '" + key + "' given twice");
        seen[f] = true;
        if (kFields[f].maxText) {
            if (value.size() > kFields[f].maxText)
                return fail(key + " longer than " + std::to_string(kFields[f].maxText) + " characters");
            if (!Printable(value))
                return fail(key + " holds a control character");
        }
        std::string why;
        if (key == "name") {
            rec.name = value;
        } else if (key == "phys") {
            rec.phys = value;
        } else if (key == "id") {
            // The size test guards value[4] and both substr calls.
            if (value.size() != 9 || value[4] != ':' || ParseHex16(value.substr(0, 4), rec.vendor) != 0 ||
                ParseHex16(value.substr(5), rec.product) != 0)
                return fail("id must be VVVV:PPPP in hex");
        } else if (key == "descriptor") {
            if (ParseHexBytes(value, kRecMaxDescriptor, rec.descriptor, why) != 0)
                return fail("descriptor: " + why);
            // ParseHexBytes accepts an empty value, so a bare "descriptor:" is caught here.
            if (rec.descriptor.empty())
                return fail("descriptor is empty");
        } else if (key == "type") {
            rec.typeName = value;
        } else if (key == "model") {
            rec.modelName = value;
        } else if (key == "fw") {
            rec.fwVersion = value;
        } else if (key == "iap") {
            if (value != "1" && value != "2")
                return fail("iap must be 1 or 2");
            rec.iapType = value[0] - '0';
        }
    }
    if (lineNo == 0)
        return fail("empty file");
    // Only id and descriptor are required. Missing texts stay empty, iapType stays 1, and a
    // recording without reports is valid.
    if (!seen[2])
        return fail("no id line");
    if (!seen[3])
        return fail("no descriptor line");
    return 0;
}

// Writes each key even when its value is empty, giving lines such as "type: ", which
// ParseRecording takes back.
std::string FormatRecordingHeader(const Recording& rec) {
    char id[16];
    snprintf(id, sizeof id, "%04x:%04x", rec.vendor, rec.product);
    std::string s = std::string(kMagic) + "\n";
    s += "name: " + rec.name + "\n";
    s += "phys: " + rec.phys + "\n";
    s += std::string("id: ") + id + "\n";
    // No space here, because each byte brings its own. A full descriptor makes 11 + 4096 * 3 =
    // 12299 characters, within kRecMaxLine.
    s += "descriptor:";
    char hex[4];
    for (uint8_t b : rec.descriptor) {
        snprintf(hex, sizeof hex, " %02x", b);
        s += hex;
    }
    s += "\n";
    s += "type: " + rec.typeName + "\n";
    s += "model: " + rec.modelName + "\n";
    s += "fw: " + rec.fwVersion + "\n";
    s += "iap: " + std::to_string(rec.iapType) + "\n";
    return s;
}

// The offset is padded to at least six digits and grows beyond that: 1500 gives "+001500". A
// report without bytes would give a line ParseReportLine refuses; RecordReports passes only
// non-empty ones.
std::string FormatRecordedReport(const RecordedReport& report) {
    char head[24];
    snprintf(head, sizeof head, "+%06llu", static_cast<unsigned long long>(report.offsetUs));
    std::string s = head;
    char hex[4];
    for (uint8_t b : report.bytes) {
        snprintf(hex, sizeof hex, " %02x", b);
        s += hex;
    }
    s += "\n";
    return s;
}
