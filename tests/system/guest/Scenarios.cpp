#include "Scenarios.h"

namespace guest {

void RunUhidSmoke(Result& r);

const std::vector<Scenario>& AllScenarios() {
    static const std::vector<Scenario> all = {
        {"uhid-smoke", "a simulated USB controller becomes a hidraw node and answers a command", false,
         RunUhidSmoke},
    };
    return all;
}

}  // namespace guest
