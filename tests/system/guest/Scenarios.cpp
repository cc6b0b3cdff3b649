/*
 * Builds the single table of guest scenarios. The first call to AllScenarios starts with one
 * inline entry, passes the vector through the Register functions, which append to it, and keeps
 * the result for later calls.
 */
#include "Scenarios.h"

namespace guest {

// Declared here rather than in Scenarios.h, so the definitions need external linkage in namespace
// guest; a mismatched signature shows up only at link time.
void RunUhidSmoke(Result& r);
void RegisterUsbScenarios(std::vector<Scenario>& all);
void RegisterSerialScenarios(std::vector<Scenario>& all);
void RegisterPs2Scenarios(std::vector<Scenario>& all);
void RegisterDemoScenarios(std::vector<Scenario>& all);
void RegisterStopScenarios(std::vector<Scenario>& all);
void RegisterPolicyScenarios(std::vector<Scenario>& all);
void RegisterPanelScenarios(std::vector<Scenario>& all);
void RegisterReleaseScenarios(std::vector<Scenario>& all);
void RegisterFrameScenarios(std::vector<Scenario>& all);
void RegisterRecordReplayScenarios(std::vector<Scenario>& all);
void RegisterCalibrationScenarios(std::vector<Scenario>& all);
void RegisterLibinputScenarios(std::vector<Scenario>& all);
void RegisterAbiScenarios(std::vector<Scenario>& all);
void RegisterWakeScenarios(std::vector<Scenario>& all);
void RegisterSuspendScenarios(std::vector<Scenario>& all);

const std::vector<Scenario>& AllScenarios() {
    // Initialised once, on the first call; a Register function must not call AllScenarios, since
    // re-entering this initialiser is undefined behaviour.
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> v = {
            {"uhid-smoke", "a simulated USB controller becomes a hidraw node and answers a command", false,
             RunUhidSmoke},
        };
        // Call order is table order: RegisterSerialScenarios, for example, adds rs232 before
        // rs232-unverified, both after the USB entries.
        RegisterUsbScenarios(v);
        RegisterSerialScenarios(v);
        RegisterPs2Scenarios(v);
        RegisterDemoScenarios(v);
        RegisterStopScenarios(v);
        RegisterPolicyScenarios(v);
        RegisterPanelScenarios(v);
        RegisterReleaseScenarios(v);
        RegisterFrameScenarios(v);
        RegisterRecordReplayScenarios(v);
        RegisterCalibrationScenarios(v);
        RegisterLibinputScenarios(v);
        RegisterAbiScenarios(v);
        RegisterWakeScenarios(v);
        RegisterSuspendScenarios(v);
        return v;
    }();
    return all;
}

}  // namespace guest
