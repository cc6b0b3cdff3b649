// Guest side of the VM tier: runs one scenario by name and prints one
// result line for the harness:
//   MIRVAK-RESULT <name> PASS
//   MIRVAK-RESULT <name> FAIL <first failed expectation>
// On failure the daemon's log follows, between marker lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif

#include "Scenarios.h"

namespace {

// Ends the VM with the guest's verdict in qemu's own exit status as well as
// on the console: qemu exits with (status << 1) | 1 on both machines.
// x86: qemu's isa-debug-exit port, which makes that status itself.
// ARM: the semihosting call SYS_EXIT_EXTENDED (qemu runs with semihosting
// allowed from user space), whose sub-code becomes qemu's exit status.
int DebugExit(int status) {
#if defined(__i386__) || defined(__x86_64__)
    if (ioperm(0xf4, 4, 1) != 0)
        return 1;
    outb(uint8_t(status), 0xf4);
#elif defined(__arm__) && !defined(__thumb__)
    static const unsigned long kAdpStoppedApplicationExit = 0x20026;
    unsigned long block[2] = {kAdpStoppedApplicationExit, (unsigned long)((status << 1) | 1)};
    register unsigned long op asm("r0") = 0x20;  // SYS_EXIT_EXTENDED
    register unsigned long* arg asm("r1") = block;
    asm volatile("svc 0x123456" : "+r"(op) : "r"(arg) : "memory");
#else
    (void)status;
#endif
    return 1;  // only reached when the port or the call is missing
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--exit") == 0)
        return DebugExit(atoi(argv[2]));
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
