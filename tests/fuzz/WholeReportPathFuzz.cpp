// The whole report path through a real device object: the first byte picks
// a controller profile, the rest a sequence of well-formed, mutated and
// random reports that its simulated controller sends; then the controller
// goes, the contacts are released and the object is deleted. Every write to
// the virtual devices must be whole declared events ending in SYN_REPORT,
// its slots in range, and nothing may be down after the release
// (tests/unit/common/ReportPathDriver.h). A fault aborts with its text.
#include <cstdio>
#include <cstdlib>

#include "common/ReportPathDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // One driver for the process: the fixture's root and log capture stay.
    static reportpath::Driver* const driver = new reportpath::Driver;
    const std::vector<profiles::Profile>& all = profiles::All();
    const profiles::Profile& profile = all[data[0] % all.size()];
    const std::string fault = driver->Run(profile, data + 1, size - 1);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s: %s\n", profile.name.c_str(), fault.c_str());
        std::abort();
    }
    return 0;
}
