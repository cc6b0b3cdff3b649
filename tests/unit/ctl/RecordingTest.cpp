// The recording format: what the writer produces reads back unchanged, and
// every file outside the format is refused with the line that broke it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/Recording.h"

namespace {

const char kHeader[] =
    "# mirvak-recording 1\n"
    "name: Orvane Inc. USB TouchController\n"
    "phys: usb-0000:00:1d.0-1/input0\n"
    "id: 3c4d:0021\n"
    "descriptor: 06 00 ff 09 01 a1 01 85 04 c0\n"
    "type: PCAP4610\n"
    "model: M1\n"
    "fw: 1.02\n"
    "iap: 1\n";

// Hands over the size along with the pointer, so a text with a NUL byte in the middle reaches the
// parser whole and the NUL case below can be tested.
int Parse(const std::string& text, Recording& rec, std::string& error) {
    return ParseRecording(text.data(), text.size(), rec, error);
}

TEST(Recording, WrittenFileReadsBackTheSame) {
    Recording rec;
    rec.name = "Orvane Inc. USB TouchController";
    rec.phys = "usb-0000:00:1d.0-1/input0";
    rec.vendor = 0x3C4D;
    rec.product = 0x0021;
    rec.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
    rec.typeName = "PCAP4610";
    // An empty value has to survive the trip too: the writer's form of it must read back as an
    // empty string.
    rec.modelName = "";
    rec.fwVersion = "1.02";
    rec.iapType = 2;
    rec.reports.push_back({0, {0x04, 0x01, 0x00, 0xFF}});
    // A report of exactly the largest size. Its line takes 8 characters for "+1234567" and three
    // for each of the 4096 bytes, 12296 in total, which stays under the line limit of 12400.
    rec.reports.push_back({1234567, std::vector<uint8_t>(kRecMaxReport, 0xA5)});
    // Shares its offset with the report before it, because two reports may carry the same time; an
    // offset is refused when it goes back.
    rec.reports.push_back({1234567, {0x02}});
    std::string text = FormatRecordingHeader(rec);
    for (const RecordedReport& r : rec.reports)
        text += FormatRecordedReport(r);
    EXPECT_EQ(text.substr(0, text.find('\n')), "# mirvak-recording 1");
    // Pins the written form and not just the round trip: the offset is padded to six digits, the
    // hex is lower case and single blanks separate the bytes.
    EXPECT_NE(text.find("\n+000000 04 01 00 ff\n"), std::string::npos);

    Recording back;
    std::string error;
    ASSERT_EQ(Parse(text, back, error), 0) << error;
    EXPECT_EQ(back.name, rec.name);
    EXPECT_EQ(back.phys, rec.phys);
    EXPECT_EQ(back.vendor, rec.vendor);
    EXPECT_EQ(back.product, rec.product);
    EXPECT_EQ(back.descriptor, rec.descriptor);
    EXPECT_EQ(back.typeName, rec.typeName);
    EXPECT_EQ(back.modelName, "");
    EXPECT_EQ(back.fwVersion, rec.fwVersion);
    EXPECT_EQ(back.iapType, 2);
    // Fatal on purpose: the loop below indexes both vectors by the size of the first.
    ASSERT_EQ(back.reports.size(), rec.reports.size());
    for (size_t i = 0; i < rec.reports.size(); ++i) {
        EXPECT_EQ(back.reports[i].offsetUs, rec.reports[i].offsetUs) << i;
        EXPECT_EQ(back.reports[i].bytes, rec.reports[i].bytes) << i;
    }
}

// lastOffset is compared when at least one report was read, so in the rows without reports its 0
// is just a filler.
struct GoodCase {
    const char* what;
    std::string text;
    size_t reports;
    uint64_t lastOffset;
};

TEST(Recording, ReadsEveryAllowedForm) {
    // The rows mark the edges of what is accepted: an offset may have one digit or twelve,
    // upper-case hex is read, and a file needs no more header than the magic line, id and
    // descriptor. The row with the empty value cuts out the 9 characters of "model: M1" and puts
    // "model:" in their place.
    const GoodCase cases[] = {
        {"header only", kHeader, 0, 0},
        {"reports", std::string(kHeader) + "+000000 04 01\n+016000 04 00\n", 2, 16000},
        {"no newline at the end", std::string(kHeader) + "+5 04", 1, 5},
        {"CRLF lines, comments and blank lines", std::string(kHeader) + "# a note\r\n\r\n+7 04 0A\r\n", 1, 7},
        {"empty value without its space",
         std::string(kHeader).replace(std::string(kHeader).find("model: M1"), 9, "model:"), 0, 0},
        {"equal offsets", std::string(kHeader) + "+10 04\n+10 04\n", 2, 10},
        {"twelve-digit offset", std::string(kHeader) + "+999999999999 04\n", 1, 999999999999ull},
        {"optional keys left out", "# mirvak-recording 1\nid: 0001:0002\ndescriptor: c0\n+0 01\n", 1, 0},
    };
    for (const GoodCase& c : cases) {
        Recording rec;
        std::string error;
        EXPECT_EQ(Parse(c.text, rec, error), 0) << c.what << ": " << error;
        EXPECT_EQ(rec.reports.size(), c.reports) << c.what;
        // Calling back() on an empty vector is undefined, and the header-only rows have no
        // reports.
        if (!rec.reports.empty()) {
            EXPECT_EQ(rec.reports.back().offsetUs, c.lastOffset) << c.what;
        }
    }
}

// error is the beginning of the expected message, starting with the line number; the parser may
// add more after it.
struct BadCase {
    const char* what;
    std::string text;
    const char* error;
};

// Swaps one whole header line for another and leaves its line end in place, so the lines after it
// keep their numbers. The search includes the preceding newline so that the key matches at the
// start of a line, and the +1 steps over that newline. The key must be in kHeader: for an unknown
// one npos + 1 wraps to 0 and the first line would be replaced instead.
std::string WithLine(const std::string& key, const std::string& line) {
    std::string text = kHeader;
    size_t at = text.find("\n" + key + ":") + 1;
    size_t end = text.find('\n', at);
    return text.replace(at, end - at, line);
}

TEST(Recording, RefusesWhatDoesNotFitWithItsLine) {
    const std::string h = kHeader;  // nine lines
    const BadCase cases[] = {
        {"empty file", "", "line 0: empty file"},
        {"other magic", "# mirvak-recording 2\n", "line 1: not a recording"},
        {"unknown key", WithLine("fw", "colour: red"), "line 8: unknown key 'colour'"},
        {"key twice", h + "fw: 2\n", "line 10: key 'fw' given twice"},
        {"no key", WithLine("fw", "firmware 1.0"), "line 8: expected \"key: value\""},
        {"name too long", WithLine("name", "name: " + std::string(kRecMaxName + 1, 'n')),
         "line 2: name longer than 127 characters"},
        {"phys too long", WithLine("phys", "phys: " + std::string(kRecMaxPhys + 1, 'p')),
         "line 3: phys longer than 63 characters"},
        {"type too long", WithLine("type", "type: " + std::string(kRecMaxText + 1, 't')),
         "line 6: type longer than 61 characters"},
        {"control character", WithLine("model", "model: a\tb"), "line 7: model holds a control character"},
        {"NUL byte", WithLine("model", std::string("model: a\0b", 10)), "line 7: NUL byte in the line"},
        {"id without colon", WithLine("id", "id: 3c4d-0021"), "line 4: id must be VVVV:PPPP in hex"},
        {"id not hex", WithLine("id", "id: 3c4g:0021"), "line 4: id must be VVVV:PPPP in hex"},
        {"id short", WithLine("id", "id: 3c4:0021"), "line 4: id must be VVVV:PPPP in hex"},
        {"descriptor odd digit", WithLine("descriptor", "descriptor: 05 0"),
         "line 5: descriptor: bytes must be pairs of hex digits"},
        {"descriptor two spaces", WithLine("descriptor", "descriptor: 05  0d"),
         "line 5: descriptor: bytes must be separated by one space"},
        {"descriptor trailing space", WithLine("descriptor", "descriptor: 05 "),
         "line 5: descriptor: bytes must be separated by one space"},
        {"descriptor empty", WithLine("descriptor", "descriptor:"), "line 5: descriptor is empty"},
        {"descriptor too big",
         WithLine(
             "descriptor", "descriptor:" +
                               [] {
                                   std::string s;
                                   // The <= makes one byte more than the limit, 4097. At three
                                   // characters a byte plus the 11 of "descriptor:" the line has
                                   // 12302 characters, still below the line limit of 12400, so it
                                   // is the byte count that gets refused and not the line length.
                                   for (size_t i = 0; i <= kRecMaxDescriptor; ++i)
                                       s += " 00";
                                   return s;
                               }()),
         "line 5: descriptor: more than 4096 bytes"},
        {"iap other", WithLine("iap", "iap: 3"), "line 9: iap must be 1 or 2"},
        {"no id", "# mirvak-recording 1\ndescriptor: c0\n", "line 2: no id line"},
        {"no descriptor", "# mirvak-recording 1\nid: 0001:0002\n", "line 2: no descriptor line"},
        {"report before descriptor", "# mirvak-recording 1\nid: 0001:0002\n+0 01\n",
         "line 3: report before the descriptor line"},
        {"header after reports", h + "+0 04\nfw: 2\n", "line 11: header line after the reports"},
        {"offset missing", h + "+ 04\n", "line 10: time offset missing"},
        {"offset too long", h + "+1000000000000 04\n", "line 10: time offset longer than 12 digits"},
        {"offset goes back", h + "+20 04\n+19 04\n", "line 11: time offset goes back"},
        {"no bytes", h + "+20\n", "line 10: report bytes missing"},
        {"no bytes after space", h + "+20 \n", "line 10: report bytes missing"},
        {"bad report byte", h + "+0 04 zz\n", "line 10: bytes must be pairs of hex digits"},
        {"report too big",
         h + "+0" +
             [] {
                 std::string s;
                 // One byte over again: 4097 times three characters plus "+0" is 12293, short
                 // enough to pass the line limit and reach the byte count.
                 for (size_t i = 0; i <= kRecMaxReport; ++i)
                     s += " 00";
                 return s;
             }() +
             "\n",
         "line 10: more than 4096 bytes"},
        {"line too long", h + "# " + std::string(kRecMaxLine, 'x') + "\n", "line 10: line longer than 12400"},
    };
    for (const BadCase& c : cases) {
        Recording rec;
        std::string error;
        EXPECT_EQ(Parse(c.text, rec, error), -1) << c.what;
        // rfind with position 0 can match at the very start alone, so this is a prefix test: 0
        // when the message begins with the expected text, npos otherwise.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": got \"" << error << "\"";
    }
}

}  // namespace
