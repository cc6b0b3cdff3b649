// The series table, the model-name rule and the copy of identity texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/LogCapture.h"
#include "protocol/ControllerIdentity.h"
#include "protocol/Series.h"

namespace {

// Fields run type, model, while AllocateSeries takes the model first and the type second, so the
// call has to swap them.
struct SeriesCase {
    const char* type;
    const char* model;
    int32_t series;
    const char* logged;
};

// Rows that share a type show that order matters: KRT7 with KRT290F gives SERIES_KRT_2900_B62NX,
// while KRT7 with KRT100 falls through to the plain SERIES_KRT_2900.
TEST(AllocateSeries, FirstMatchingRowInTableOrder) {
    const SeriesCase cases[] = {
        {"COV-88", "Q7315", SERIES_COVALT, "SERIES_COVALT"},
        {"DRW", "HKT2600 A", SERIES_HESKITS, "SERIES_HESKITS"},  // the letter 'W'
        {"DOR1", "DORNISH 2", SERIES_DORNISH, "SERIES_DORNISH"},
        {"DORIS", "KDX-5800R", SERIES_DORNISH, "SERIES_DORNISH"},  // row 3 fails, 'R' of DORIS
        {"TVCAP4100", "TVCAP4100-B", SERIES_TVCAP4100, "SERIES_TVCAP4100"},
        {"TVC5800", "TVC5800", SERIES_TVC5800, "SERIES_TVC5800"},
        {"Kestel", "Kestel 7", SERIES_KESTEL, "SERIES_KESTEL"},
        {"OLM", "OLM", SERIES_OLM, "SERIES_OLM"},
        {"KRT7", "KRT290F", SERIES_KRT_2900_B62NX, "SERIES_KRT_2900_B62NX"},
        {"KRT7", "KRT290D", SERIES_KRT_2900_B62NX, "SERIES_KRT_2900_B62NX"},
        {"KRT7", "KRT100", SERIES_KRT_2900, "SERIES_KRT_2900"},
        {"KRT7", "ABC", SERIES_UNKNOWN, "SERIES_UNKNOWN"},
        {"PCAP43", "PCAP43 rev", SERIES_PCAP_2460, "SERIES_PCAP_2460"},  // "P43" inside the model
        {"PCAP55", "P55", SERIES_PCAP_2460, "SERIES_PCAP_2460"},
        {"PCAP55", "Mallow", SERIES_PCAP_2490, "SERIES_PCAP_2490"},
        {"PCAP43", "Mallow", SERIES_PCAP_2490, "SERIES_PCAP_2490"},
        {"PCAP43", "XYZ", SERIES_UNKNOWN, "SERIES_UNKNOWN"},
        {"PCAP4A", "PCAPx", SERIES_PCAP_4610, "SERIES_PCAP_4610"},
        {"PCAP4610", "Z9", SERIES_PCAP_4610, "SERIES_PCAP_4610"},  // row 15 fails on the model
        {"Lumen6600", "Lumen", SERIES_PCAP_6600, "SERIES_PCAP_6600"},
        {"Lumen6600", "PCAP", SERIES_PCAP_6600, "SERIES_PCAP_6600"},
        {"Lumen6600", "other", SERIES_UNKNOWN, "SERIES_UNKNOWN"},
        {"PCAP6 A", "anything", SERIES_PCAP_6000, "SERIES_PCAP_6000"},
        {"PCAP2875", "", SERIES_PCAP_2875, "SERIES_PCAP_2875"},
        {"PCAP1", "", SERIES_PCAP_1, "SERIES_PCAP_1"},
        {"UNKNOWN", "UNKNOWN", SERIES_UNKNOWN, "SERIES_UNKNOWN"},
        {"cov", "q7315", SERIES_UNKNOWN, "SERIES_UNKNOWN"},  // tests are case-sensitive
    };
    for (const SeriesCase& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.series, AllocateSeries(c.model, c.type)) << c.type << " / " << c.model;
        EXPECT_TRUE(log.Has(std::string("AllocateSeries: ") + c.logged)) << c.type << " / " << c.model;
    }
}

// The model buffer is rewritten in place from X12 to Q7315, and that new text is what
// AllocateSeries then receives.
TEST(NormalizeModelName, TypeWithCOVMakesTheModelQ7315) {
    char model[kIdentityTextSize] = "X12";
    NormalizeModelName("COV-88", model);
    EXPECT_STREQ("Q7315", model);
    EXPECT_EQ(SERIES_COVALT, AllocateSeries(model, "COV-88"));
    char other[kIdentityTextSize] = "X12";
    // DOR does not contain COV, so the buffer has to keep X12.
    NormalizeModelName("DOR", other);
    EXPECT_STREQ("X12", other);
}

TEST(CopyAnswerText, BoundedByLengthZeroAndBuffer) {
    char text[kIdentityTextSize];
    // The second byte counts the command letter as well: 5 means 'D' plus four characters, so the
    // copy stops before the trailing 'X'.
    const uint8_t version[] = {0x0A, 0x05, 'D', '1', '.', '1', '2', 'X'};
    EXPECT_EQ(4u, CopyAnswerText(version, sizeof version, text, sizeof text));
    EXPECT_STREQ("1.12", text);
    // Length 1 covers the command letter alone. The buffer still holds 1.12 from the call above,
    // so the terminator has to be written even when nothing is copied.
    const uint8_t empty[] = {0x0A, 0x01, 'D'};
    EXPECT_EQ(0u, CopyAnswerText(empty, sizeof empty, text, sizeof text));
    EXPECT_STREQ("", text);
    // Length 6 would allow five characters after 'E', but the zero byte ends the text after AB.
    const uint8_t early[] = {0x0A, 0x06, 'E', 'A', 'B', 0x00, 'C', 'D'};
    CopyAnswerText(early, sizeof early, text, sizeof text);
    EXPECT_STREQ("AB", text);
    // A length byte beyond what the member holds: 63 characters and the terminator.
    uint8_t longAnswer[128];
    memset(longAnswer, 'Z', sizeof longAnswer);
    longAnswer[0] = 0x03;
    // 0xFF announces 254 characters, more than both the 128-byte answer and the destination can
    // hold.
    longAnswer[1] = 0xFF;
    longAnswer[2] = 'F';
    // The eight extra bytes are a guard filled with 0x7E. The call is told kIdentityTextSize, not
    // the real size, so a write past the limit would change member[kIdentityTextSize].
    char member[kIdentityTextSize + 8];
    memset(member, 0x7E, sizeof member);
    EXPECT_EQ(63u, CopyAnswerText(longAnswer, sizeof longAnswer, member, kIdentityTextSize));
    EXPECT_EQ(std::string(63, 'Z'), std::string(member));
    EXPECT_EQ(0x7E, member[kIdentityTextSize]);
}

}  // namespace
