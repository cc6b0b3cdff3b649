// The scenarios the guest program runs, each a function that records its
// failed expectations in a Result.
#pragma once

#include <string>
#include <vector>

#include "Guest.h"

namespace guest {

struct Scenario {
    const char* name;
    const char* what;
    bool needsDaemon;
    void (*run)(Result& r);
};

const std::vector<Scenario>& AllScenarios();

}  // namespace guest
