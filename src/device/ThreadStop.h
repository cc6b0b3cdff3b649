// Stopping a device thread safely. SIGUSR1's handler does nothing; a device
// thread keeps SIGUSR1 blocked except inside its waits, which unblock it
// atomically (ppoll), so a stop asked for between a check and a wait is never
// lost, and the thread ends only at a wait, where it holds no lock. Only the
// request flag stops a thread: SIGUSR1 merely wakes it to look at the flag.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

// Blocks SIGUSR1 in the calling thread. previous receives the old mask when
// not null. 0 or -1.
int BlockStopSignal(sigset_t* previous);

// Blocks what a device thread keeps blocked: SIGUSR1 (let through only in its
// waits) and SIGUSR2, which belongs to the main thread (the removal check):
// the kill() of a device thread that finds its port dead is then always
// taken by the main thread, never by a device thread, which may be ending.
// previous as above.
int BlockDeviceThreadSignals(sigset_t* previous);

// ppoll on fds with SIGUSR1 let through only during the wait. Before and after
// the wait the thread ends (result 0) when stop is set. A signal without a
// stop request (a SIGUSR1 from outside the daemon) neither ends the thread
// nor cuts the wait short: it is counted, logged at most once in a while,
// and the wait goes on for the rest of its time on the monotonic clock.
// timeoutMs -1 waits without a time-out. Returns what ppoll returned.
int StopAwarePollFlag(const std::atomic<uint8_t>& stop, struct pollfd* fds, int count, int timeoutMs);

// Ends the calling thread with result 0 after its "StopThreadHandler" notice
// when stop is set. The caller must hold no lock.
void ExitIfStopFlag(const std::atomic<uint8_t>& stop);

// What StopThread needs of a device object: its thread, its flags and the
// command handshake that a waiting command may sleep on.
struct ThreadStopTarget {
    pthread_t thread;
    std::atomic<uint8_t>* stopRequested;
    uint8_t* threadRunning;
    pthread_mutex_t* mutex;
    pthread_cond_t* cond;
};

// Asks the thread to stop, wakes it from its waits (SIGUSR1 for a descriptor
// wait, a broadcast on cond for a command wait) and joins it. Returns 0.
int StopThread(const ThreadStopTarget& target);

// Reads and writes the thread-running byte, which the device thread clears
// while the main thread looks at it.
uint8_t LoadThreadRunning(const uint8_t* running);
void StoreThreadRunning(uint8_t* running, uint8_t value);
