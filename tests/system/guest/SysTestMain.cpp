// Guest side of the VM tier: runs one scenario by name and prints one
// result line for the harness:
//   MIRVAK-RESULT <name> PASS
//   MIRVAK-RESULT <name> FAIL <first failed expectation>
// On failure the daemon's log follows, between marker lines.
#include <stdio.h>
#include <string.h>

#include "Scenarios.h"

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "--list") == 0) {
        for (const guest::Scenario& s : guest::AllScenarios())
            printf("%s\t%s\n", s.name, s.what);
        return argc < 2 ? 2 : 0;
    }
    for (const guest::Scenario& s : guest::AllScenarios()) {
        if (strcmp(s.name, argv[1]) != 0)
            continue;
        printf("=== scenario %s: %s\n", s.name, s.what);
        fflush(stdout);
        guest::Result r;
        s.run(r);
        if (r.Ok()) {
            printf("\nMIRVAK-RESULT %s PASS\n", s.name);
            fflush(stdout);
            return 0;
        }
        printf("\nMIRVAK-RESULT %s FAIL %s\n", s.name, r.Failures().front().c_str());
        if (s.needsDaemon) {
            fflush(stdout);
            guest::Sh(
                "ls -la /data /dev/input /dev/hidraw* 2>&1; echo ----- daemon stdout -----; cat "
                "/data/daemon.stdout");
            printf("----- daemon log -----\n%s\n----- end of daemon log -----\n", guest::DaemonLog().c_str());
        }
        fflush(stdout);
        return 1;
    }
    printf("MIRVAK-RESULT %s FAIL no such scenario\n", argv[1]);
    return 1;
}
