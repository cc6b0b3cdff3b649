// The scheduling of the receive loops. A touch report waits for its device
// thread whenever another process holds the CPU, so the loops run real-time
// (SCHED_FIFO). A loop that ran away at that policy would freeze a
// single-core machine; a limit on real-time CPU time without a block
// (RLIMIT_RTTIME) raises SIGXCPU, whose handler drops every receive loop
// back to the normal policy for the life of the process.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include "config/GlobalSettings.h"  // kRxPriorityMax

enum class RxPolicy { Normal, RealTime, Nice };

// Puts the calling thread, about to enter its receive loop, at SCHED_FIFO
// priority; where that is refused, at a negative nice value; where that is
// refused too, at the default (logged once per process). priority 0, or a
// drop after a runaway, keeps the normal policy. The thread is registered
// with the guard until it ends. Returns what the thread got.
RxPolicy RaiseRxThread(int priority);

// Logs the drop after a runaway once; the main thread calls it every turn,
// as the handler itself may not log.
void NoteRxPolicyDrop();

// The kernel's thread id of the calling thread.
pid_t CurrentTid();

// Test seams: the scheduler and nice calls (nullptr restores the real
// ones), and a fresh start of the guard's state.
using SetSchedulerCall = int (*)(pid_t tid, int policy, const struct sched_param* param);
using SetNiceCall = int (*)(pid_t tid, int nice);
void SetRxPolicyCallsForTests(SetSchedulerCall setScheduler, SetNiceCall setNice);
void ResetRxPolicyForTests();
