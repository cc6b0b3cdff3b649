// The text form of a recorded controller: a header that says who the
// controller is (its HID identity, report descriptor and command answers),
// then one line per input report with its time offset. Written by
// "mirvakctl record", read by "mirvakctl replay".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bounds of the format; a file outside them is refused.
constexpr size_t kRecMaxDescriptor = 4096;  // HID report descriptor bytes
constexpr size_t kRecMaxReport = 4096;      // bytes of one report
constexpr size_t kRecMaxName = 127;         // hidraw name (uhid keeps 128 bytes)
constexpr size_t kRecMaxPhys = 63;          // hidraw phys (uhid keeps 64 bytes)
constexpr size_t kRecMaxText = 61;          // type, model, firmware: one answer packet
constexpr size_t kRecMaxLine = 12400;       // a full descriptor or report line fits
constexpr size_t kRecMaxReports = 1000000;
constexpr uint64_t kRecMaxOffsetUs = 999999999999ull;  // twelve digits, about eleven days

struct RecordedReport {
    uint64_t offsetUs = 0;  // from the first report
    std::vector<uint8_t> bytes;
};

struct Recording {
    std::string name;
    std::string phys;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::vector<uint8_t> descriptor;
    std::string typeName;
    std::string modelName;
    std::string fwVersion;
    int iapType = 1;  // 1 application firmware, 2 boot firmware
    std::vector<RecordedReport> reports;
};

// Parses the whole text. On failure returns -1 and sets error to
// "line N: what is wrong".
int ParseRecording(const char* text, size_t size, Recording& rec, std::string& error);

// The header lines (magic line first), each ending in a newline.
std::string FormatRecordingHeader(const Recording& rec);
// One report line with its newline.
std::string FormatRecordedReport(const RecordedReport& report);
