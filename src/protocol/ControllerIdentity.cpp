// The series table and the identity text helpers.
#include "protocol/ControllerIdentity.h"

#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "protocol/Series.h"

namespace {

// A row holds when the type contains TypeHas and the model passes its test. Several rows may give
// the same Code, each for another pairing of names.
struct SeriesRow {
    const char* TypeHas;
    const char* ModelHas;  // nullptr: no model test
    const char* ModelOr;   // a second fragment that also satisfies the model test
    int32_t Code;
    const char* Name;
};

// Fragments overlap ("PCAP4" is in "PCAP43", "KRT" in "KRT290D", 'R' in
// "DOR"), so the order of the rows decides.
constexpr SeriesRow kSeriesTable[] = {
    {"COV", "Q7315", nullptr, SERIES_COVALT, "SERIES_COVALT"},
    {"W", "HKT2600", nullptr, SERIES_HESKITS, "SERIES_HESKITS"},
    {"DOR", "DORNISH", nullptr, SERIES_DORNISH, "SERIES_DORNISH"},
    {"R", "KDX-5800R", nullptr, SERIES_DORNISH, "SERIES_DORNISH"},
    {"TVCAP4100", "TVCAP4100", nullptr, SERIES_TVCAP4100, "SERIES_TVCAP4100"},
    {"TVC5800", "TVC5800", nullptr, SERIES_TVC5800, "SERIES_TVC5800"},
    {"Kestel", "Kestel", nullptr, SERIES_KESTEL, "SERIES_KESTEL"},
    {"OLM", "OLM", nullptr, SERIES_OLM, "SERIES_OLM"},
    {"KRT", "KRT290D", "KRT290F", SERIES_KRT_2900_B62NX, "SERIES_KRT_2900_B62NX"},
    {"KRT", "KRT", nullptr, SERIES_KRT_2900, "SERIES_KRT_2900"},
    {"PCAP43", "P43", nullptr, SERIES_PCAP_2460, "SERIES_PCAP_2460"},
    {"PCAP55", "P55", nullptr, SERIES_PCAP_2460, "SERIES_PCAP_2460"},
    {"PCAP55", "Mallow", nullptr, SERIES_PCAP_2490, "SERIES_PCAP_2490"},
    {"PCAP43", "Mallow", nullptr, SERIES_PCAP_2490, "SERIES_PCAP_2490"},
    {"PCAP4", "PCAP", nullptr, SERIES_PCAP_4610, "SERIES_PCAP_4610"},
    {"PCAP4610", nullptr, nullptr, SERIES_PCAP_4610, "SERIES_PCAP_4610"},
    {"Lumen6600", "Lumen", "PCAP", SERIES_PCAP_6600, "SERIES_PCAP_6600"},
    {"PCAP6", nullptr, nullptr, SERIES_PCAP_6000, "SERIES_PCAP_6000"},
    {"PCAP2875", nullptr, nullptr, SERIES_PCAP_2875, "SERIES_PCAP_2875"},
    {"PCAP1", nullptr, nullptr, SERIES_PCAP_1, "SERIES_PCAP_1"},
};

// A null text or fragment counts as not found, so a null ModelOr never satisfies the model test
// and a null model can match only rows without one.
bool Contains(const char* text, const char* fragment) {
    return text != nullptr && fragment != nullptr && strstr(text, fragment) != nullptr;
}

// Takes the first row that holds. Type PCAP43 with model Mallow fails the P43 row, passes its own
// Mallow row and gives SERIES_PCAP_2490 before the broader PCAP4 row is tried. The pointer leads
// into the constant table and needs no freeing.
const SeriesRow* FindRow(const char* model, const char* type) {
    for (const SeriesRow& row : kSeriesTable) {
        if (!Contains(type, row.TypeHas))
            continue;
        if (row.ModelHas == nullptr || Contains(model, row.ModelHas) || Contains(model, row.ModelOr))
            return &row;
    }
    return nullptr;
}

}  // namespace

const char* SeriesRowName(const char* model, const char* type) {
    const SeriesRow* row = FindRow(model, type);
    return row != nullptr ? row->Name : "SERIES_UNKNOWN";
}

int32_t AllocateSeries(const char* model, const char* type) {
    const SeriesRow* row = FindRow(model, type);
    DLOG(DBG_MAIN, "AllocateSeries: %s", row != nullptr ? row->Name : "SERIES_UNKNOWN");
    return row != nullptr ? row->Code : SERIES_UNKNOWN;
}

// Has to run before AllocateSeries to have an effect there: the COV row holds only with Q7315 in
// the model.
void NormalizeModelName(const char* type, char* model, size_t modelSize) {
    if (model != nullptr && modelSize > 0 && Contains(type, "COV"))
        snprintf(model, modelSize, "%s", "Q7315");
}

size_t CopyAnswerText(const uint8_t* packet, size_t packetSize, char* text, size_t textSize) {
    // On this exit text is left untouched, without a terminator.
    if (packet == nullptr || text == nullptr || textSize == 0 || packetSize < 3)
        return 0;
    // The length byte counts from byte 2, which is not text: L = 6 leaves five characters, bytes 3
    // to 7. An L of 0 or 1 gives none instead of wrapping the unsigned subtraction.
    size_t available = packet[1] > 1 ? static_cast<size_t>(packet[1]) - 1 : 0;
    if (available > packetSize - 3)
        available = packetSize - 3;
    size_t copied = 0;
    // The + 1 keeps room for the terminator.
    while (copied < available && copied + 1 < textSize && packet[3 + copied] != 0) {
        text[copied] = static_cast<char>(packet[3 + copied]);
        ++copied;
    }
    text[copied] = '\0';
    return copied;
}
