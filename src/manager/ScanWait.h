// How long the scan loop sleeps between turns, and the sleep itself. The
// loop sleeps until something can have changed: the kernel reports a hidraw
// node coming or going in /dev, a signal asks for a removal check, a reload
// or a stop, a device thread leaves work for the main thread, the system
// clock is set (as it is at every resume from system sleep), a failed
// port's rest ends, or the serial probe period comes round (RS-232 and PS/2
// have no hot-plug event). Without a watch of /dev the loop turns with the period.
#pragma once

#include <cstddef>
#include <cstdint>

// The period of serial probing, and of every turn without a watch of /dev.
constexpr int kScanPeriodMs = 200;

struct ScanWaitState {
    // Events can end the sleep: the wake-up pipe is open and, with USB
    // discovery configured, the kernel reports hidraw nodes coming and going.
    int watching;
    int serialScan;     // RS-232 or PS/2 probing is configured
    int limitReached;   // the device limit is reached: nothing is scanned
    int lookedAtPorts;  // an object only looking shows gone (a parked serial port)
    int workPending;    // a removal check or a status waits for the next turn
    int64_t nowMs;
    int64_t nextRetryMs;  // when the first resting port may be examined again, -1 for none
};

// The sleep in milliseconds before the next turn, -1 for one that only an
// event ends.
int ScanWaitMs(const ScanWaitState& state);

// What a batch of inotify events of /dev asks for.
enum : int { kDevEventTurn = 1, kDevEventWatchLost = 2 };
// The kDevEvent* bits of the len bytes read from the inotify descriptor: a
// turn for a hidraw node that came or went (or for lost events), and a new
// watch when the kernel dropped this one. Reads no byte past len.
int DevEventsAsk(const uint8_t* bytes, size_t len);

// The watch of /dev and the sleep, on the main thread.
class ScanWatch {
public:
    ScanWatch() = default;
    ~ScanWatch();
    ScanWatch(const ScanWatch&) = delete;
    ScanWatch& operator=(const ScanWatch&) = delete;

    // Opens the wake-up pipe, the watch of the system clock and, when
    // watchDev, the watch of /dev. Logs what it could not open; the loop then
    // keeps its period (a missing clock watch only delays the notice of a
    // resume to the next turn).
    void Open(bool watchDev);
    // Adds the watch again when the kernel dropped it; 1 while events can
    // end the sleep (the pipe, and the watch of /dev when it was asked for).
    int Watching();
    // Sleeps for up to timeoutMs (-1: without a time-out) unless a stop or
    // removal check is already asked for; ends early on a signal, a byte in
    // the wake-up pipe, a hidraw node that came or went or a set of the
    // system clock.
    void Wait(int timeoutMs);

private:
    // Reads every waiting event; true when one asks for a turn.
    bool ReadDevEvents();
    // A timer on CLOCK_REALTIME that the kernel cancels when the clock is
    // set (TFD_TIMER_CANCEL_ON_SET, Linux 3.0), due a day from now: it
    // wakes the loop at a resume and costs nothing while the system runs.
    void ArmClockWatch();
    // Reads the timer and arms it again; true when the clock was set.
    bool ReadClockWatch();
    int m_ClockWatch = -1;
    bool m_WatchDev = false;
    int m_Inotify = -1;
    int m_Watch = -1;
    int m_Wake = -1;
};
