// Stopping a device thread safely. SIGUSR1's handler does nothing; a device
// thread ends only at a wait, where it holds no lock. Only the request flag
// stops a thread: SIGUSR1 merely wakes it to look at the flag. The descriptor
// waits unblock SIGUSR1 atomically (ppoll) in a thread that keeps it blocked
// otherwise, so no stop is lost there. The read wait of a USB receive loop
// cannot do that: its thread lets SIGUSR1 through all along, and a signal
// that lands between its look at the flag and its read is lost, so for such
// a thread the stopper repeats the signal until the thread says it ended.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

class CDeviceObject;

// Blocks SIGUSR1 in the calling thread. previous receives the old mask when
// not null. 0 or -1.
int BlockStopSignal(sigset_t* previous);

// Blocks what a device thread keeps blocked: SIGUSR1 (let through only in its
// waits) and SIGUSR2, which belongs to the main thread (the removal check):
// the kill() of a device thread that finds its port dead is then always
// taken by the main thread, never by a device thread, which may be ending.
// SIGTERM, SIGINT and SIGHUP belong to the main thread too. previous as above.
int BlockDeviceThreadSignals(sigset_t* previous);

// ppoll on fds with SIGUSR1 let through only during the wait. Before and after
// the wait the thread ends (result 0) when stop is set. A signal without a
// stop request (a SIGUSR1 from outside the daemon) neither ends the thread
// nor cuts the wait short: it is counted, logged at most once in a while,
// and the wait goes on for the rest of its time on the monotonic clock.
// timeoutMs -1 waits without a time-out. Returns what ppoll returned.
// wake, when not null, is a request other than the stop that the wait gives
// way to: a signal that finds it raised ends the wait with -1 and EINTR.
int StopAwarePollFlag(const std::atomic<uint8_t>& stop, struct pollfd* fds, int count, int timeoutMs,
                      const std::atomic<uint8_t>* wake = nullptr);

// Lets SIGUSR1 through in the calling thread from now on: a thread that waits
// in StopAwareReadFlag does so before its first read. 0 or -1.
int LetStopSignalThrough();

// A blocking read of fd by a thread that lets SIGUSR1 through; the thread
// ends (result 0) when stop is set before or after the read. A signal
// without a request is counted and logged as for the poll wait, and the read
// goes on. Returns what read returned.
// wake as for the poll wait: raised before the read or at a signal, the read
// ends (or does not begin) with -1 and EINTR; otherwise never -1 with EINTR.
ssize_t StopAwareReadFlag(const std::atomic<uint8_t>& stop, int fd, void* buffer, size_t size,
                          const std::atomic<uint8_t>* wake = nullptr);

// Ends the calling thread with result 0 after its stop notice when stop is
// set. The caller must hold no lock.
void ExitIfStopFlag(const std::atomic<uint8_t>& stop);

// The states of a thread's end flag: 0 while the thread has no wait that can
// lose a stop signal (one signal reaches it), armed once it may sleep in a
// read wait, ended as it ends, by any path (a stop, an end of its own, a
// return from its start routine).
enum : uint8_t { kThreadEndUnarmed = 0, kThreadEndArmed = 1, kThreadEnded = 2 };
// Arms ended for the calling thread, before its first read wait; notice,
// when not null, replaces the stop notice "StopThreadHandler with SIGUSR1"
// (a second thread of the same device says who it is). 0 or -1.
int MarkThreadEnd(std::atomic<uint8_t>* ended, const char* notice);

// What StopThread needs of a device object: its thread, its flags and the
// command handshake that a waiting command may sleep on.
struct ThreadStopTarget {
    pthread_t thread;
    std::atomic<uint8_t>* stopRequested;
    uint8_t* threadRunning;
    pthread_mutex_t* mutex;
    pthread_cond_t* cond;
    // The thread's end flag (MarkThreadEnd), or null.
    std::atomic<uint8_t>* ended;
};

// Asks the thread to stop, wakes it from its waits (SIGUSR1 for a descriptor
// wait, a broadcast on cond for a command wait) and joins it. To a thread
// whose end flag is armed the signal is repeated, at growing intervals up to
// 50 ms, until it says it ended; one that takes longer than a second is
// logged once.
// Returns 0.
int StopThread(const ThreadStopTarget& target);

// Wakes thread from its wait for the request in asked, which the caller has
// raised and the thread clears as it takes it: one SIGUSR1, repeated at
// growing intervals to a thread whose read wait can lose it (its end flag
// ended armed) until the request is taken, the thread ends (ended, or its
// running byte cleared) or limitMs have passed; a thread busy elsewhere
// looks at the request before its next wait.
void WakeThreadFor(pthread_t thread, const std::atomic<uint8_t>& asked, const std::atomic<uint8_t>* ended,
                   const uint8_t* running, int limitMs);

// Reads and writes the thread-running byte, which the device thread clears
// while the main thread looks at it.
uint8_t LoadThreadRunning(const uint8_t* running);
void StoreThreadRunning(uint8_t* running, uint8_t value);

// SIGUSR1's handler (does nothing: the signal only cuts a wait short) and
// its installation; 0 or -1.
void StopThreadHandler(int signal);
int InstallStopHandler();
// Stops the device's thread, then its relay, and joins them (main thread); 0.
int StopReadThread(CDeviceObject& device);
