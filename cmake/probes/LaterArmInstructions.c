/* Tells whether the processor that runs the ARM tests is held to ARMv5TE:
 * runs one ARMv6 instruction (rev) and one ARMv6T2 instruction (movw), given
 * as raw ARM-state encodings so that the ARMv5TE assembler takes them. An
 * ARMv5TE processor raises SIGILL for each; exits 0 only when both trapped. */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static sigjmp_buf g_Trap;

static void OnIllegal(int sig) {
    (void)sig;
    siglongjmp(g_Trap, 1);
}

static void Rev(void) {
    __asm__ volatile(".inst 0xe6bf0f30" ::: "r0"); /* rev r0, r0 */
}

static void Movw(void) {
    __asm__ volatile(".inst 0xe3000001" ::: "r0"); /* movw r0, #1 */
}

/* 1 when the instruction trapped, 0 when it ran. */
static int Traps(void (*run)(void)) {
    if (sigsetjmp(g_Trap, 1) != 0)
        return 1;
    run();
    return 0;
}

int main(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnIllegal;
    sigaction(SIGILL, &sa, NULL);
    const int rev = Traps(Rev);
    const int movw = Traps(Movw);
    printf("rev (ARMv6): %s\nmovw (ARMv6T2): %s\n", rev ? "trapped" : "ran", movw ? "trapped" : "ran");
    if (!rev || !movw) {
        printf("FAIL: the emulator runs instructions that an ARMv5TE processor lacks\n");
        return 1;
    }
    return 0;
}
