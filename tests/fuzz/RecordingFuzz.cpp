// Any bytes as a recording file: the parser stays inside its bounds, gives
// a line number with every refusal, and what it accepts writes back into a
// file it reads the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ctl/Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Recording rec;
    std::string error;
    const char* text = reinterpret_cast<const char*>(data);
    if (ParseRecording(text, size, rec, error) != 0) {
        if (error.compare(0, 5, "line ") != 0)
            abort();
        return 0;
    }
    if (rec.descriptor.empty() || rec.descriptor.size() > kRecMaxDescriptor ||
        rec.name.size() > kRecMaxName || rec.phys.size() > kRecMaxPhys || rec.typeName.size() > kRecMaxText ||
        rec.reports.size() > kRecMaxReports)
        abort();
    std::string again = FormatRecordingHeader(rec);
    for (const RecordedReport& r : rec.reports) {
        if (r.bytes.empty() || r.bytes.size() > kRecMaxReport)
            abort();
        again += FormatRecordedReport(r);
    }
    Recording back;
    if (ParseRecording(again.data(), again.size(), back, error) != 0)
        abort();
    if (back.descriptor != rec.descriptor || back.reports.size() != rec.reports.size() ||
        back.name != rec.name || back.fwVersion != rec.fwVersion || back.iapType != rec.iapType)
        abort();
    for (size_t i = 0; i < rec.reports.size(); ++i)
        if (back.reports[i].offsetUs != rec.reports[i].offsetUs ||
            back.reports[i].bytes != rec.reports[i].bytes)
            abort();
    return 0;
}
