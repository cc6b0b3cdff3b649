// The sleep between scan turns: a pure choice of its length, the parser of
// the kernel's inotify events, and one ppoll that signals, the wake-up pipe
// and the watch of /dev end.
#include "manager/ScanWait.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "base/ScanWake.h"
#include "base/SignalFlags.h"
#include "manager/PortRetry.h"

int ScanWaitMs(const ScanWaitState& state) {
    if (state.workPending)
        return 0;
    int wait = -1;
    const bool periodic = (state.serialScan && !state.limitReached) || state.lookedAtPorts || !state.watching;
    if (periodic)
        wait = kScanPeriodMs;
    if (!state.limitReached && state.nextRetryMs >= 0) {
        const int64_t left = state.nextRetryMs > state.nowMs ? state.nextRetryMs - state.nowMs : 0;
        if (wait < 0 || left < wait)
            wait = static_cast<int>(left);
    }
    return wait;
}

namespace {

constexpr char kHidrawPrefix[] = "hidraw";

}  // namespace

int DevEventsAsk(const uint8_t* bytes, size_t len) {
    int ask = 0;
    size_t at = 0;
    const size_t header = sizeof(struct inotify_event);
    while (at + header <= len) {
        struct inotify_event event;
        memcpy(&event, bytes + at, header);
        if (event.len > len - at - header)
            break;  // cut short: what arrived of it is not read
        const char* name = reinterpret_cast<const char*>(bytes + at + header);
        if (event.mask & IN_Q_OVERFLOW)
            ask |= kDevEventTurn;
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
            ask |= kDevEventWatchLost | kDevEventTurn;
        const size_t prefix = sizeof(kHidrawPrefix) - 1;
        if (event.len > prefix && strncmp(name, kHidrawPrefix, prefix) == 0)
            ask |= kDevEventTurn;
        at += header + event.len;
    }
    return ask;
}

namespace {

constexpr uint32_t kDevMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

ScanWatch::~ScanWatch() {
    if (m_Inotify >= 0)
        close(m_Inotify);
    if (m_ClockWatch >= 0)
        close(m_ClockWatch);
}

namespace {

#ifndef TFD_TIMER_CANCEL_ON_SET
#define TFD_TIMER_CANCEL_ON_SET (1 << 1)
#endif

constexpr time_t kClockWatchDueSeconds = 24 * 60 * 60;

}  // namespace

void ScanWatch::ArmClockWatch() {
    struct timespec now {};
    struct itimerspec due {};
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        due.it_value.tv_sec = now.tv_sec + kClockWatchDueSeconds;
        if (timerfd_settime(m_ClockWatch, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) == 0)
            return;
    }
    DLOG_ERR(
        DBG_MAIN,
        "The watch of the system clock is not available (errno %d); a resume is noticed at the next turn",
        errno);
    close(m_ClockWatch);
    m_ClockWatch = -1;
}

bool ScanWatch::ReadClockWatch() {
    uint64_t expirations = 0;
    const ssize_t got = read(m_ClockWatch, &expirations, sizeof(expirations));
    const bool set = got < 0 && errno == ECANCELED;
    if (got < 0 && errno == EAGAIN)
        return false;
    // Cancelled or due: the timer is disarmed either way.
    ArmClockWatch();
    if (set)
        DLOG(DBG_SCAN, "The system clock was set");
    return set;
}

void ScanWatch::Open(bool watchDev) {
    m_Wake = OpenScanWake();
    if (m_Wake < 0)
        DLOG_ERR(DBG_MAIN, "Create the wake-up pipe of the scan loop failed (errno %d); it turns every %d ms",
                 errno, kScanPeriodMs);
    if (m_ClockWatch < 0) {
        m_ClockWatch = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_ClockWatch >= 0)
            ArmClockWatch();
        else
            DLOG_ERR(DBG_MAIN, "timerfd is not available (errno %d); a resume is noticed at the next turn",
                     errno);
    }
    m_WatchDev = watchDev;
    if (!watchDev || m_Inotify >= 0)
        return;
    m_Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Inotify < 0) {
        DLOG_ERR(DBG_MAIN, "inotify is not available (errno %d); the USB scan turns every %d ms", errno,
                 kScanPeriodMs);
        return;
    }
    if (Watching())
        DLOG(DBG_MAIN, "The USB scan waits for hidraw nodes in /dev");
}

int ScanWatch::Watching() {
    if (m_Wake < 0)
        return 0;
    if (!m_WatchDev)
        return 1;
    if (m_Inotify < 0)
        return 0;
    if (m_Watch >= 0)
        return 1;
    m_Watch = plat::AddWatch(m_Inotify, "/dev", kDevMask);
    if (m_Watch < 0) {
        // Logged once until the watch is back.
        static int logged = 0;
        if (!logged)
            DLOG_ERR(DBG_MAIN, "Watch of /dev failed (errno %d); the USB scan turns every %d ms", errno,
                     kScanPeriodMs);
        logged = 1;
        return 0;
    }
    return 1;
}

void ScanWatch::Wait(int timeoutMs) {
    // Blocked from the check to the sleep, so that a signal that comes in
    // between is not lost: ppoll takes it.
    sigset_t blocked;
    sigset_t turnMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &turnMask);
    if (StopDaemonSignal.load() != 0 || bDeviceExistCheck.load() != 0 || HangupSignalWaiting() ||
        timeoutMs == 0) {
        pthread_sigmask(SIG_SETMASK, &turnMask, nullptr);
        return;
    }
    const int64_t start = MonotonicMs();
    for (;;) {
        struct pollfd fds[3];
        nfds_t count = 0;
        if (m_Wake >= 0)
            fds[count++] = {m_Wake, POLLIN, 0};
        const int devIndex = m_Watch >= 0 ? static_cast<int>(count) : -1;
        if (devIndex >= 0)
            fds[count++] = {m_Inotify, POLLIN, 0};
        const int clockIndex = m_ClockWatch >= 0 ? static_cast<int>(count) : -1;
        if (clockIndex >= 0)
            fds[count++] = {m_ClockWatch, POLLIN, 0};
        int left = timeoutMs;
        if (timeoutMs > 0) {
            const int64_t passed = MonotonicMs() - start;
            if (passed >= timeoutMs)
                break;
            left = static_cast<int>(timeoutMs - passed);
        }
        struct timespec timeout = {left / 1000, (left % 1000) * 1000000L};
        const int ready = ppoll(fds, count, left < 0 ? nullptr : &timeout, &turnMask);
        if (ready <= 0)
            break;  // the time-out, or a signal
        bool woken = false;
        if (m_Wake >= 0 && (fds[0].revents & POLLIN)) {
            DrainScanWake();
            woken = true;
        }
        if (devIndex >= 0 && (fds[devIndex].revents & POLLIN))
            woken = ReadDevEvents() || woken;
        if (clockIndex >= 0 && (fds[clockIndex].revents & POLLIN))
            woken = ReadClockWatch() || woken;
        // Only other nodes of /dev came or went: sleep on.
        if (woken)
            break;
    }
    pthread_sigmask(SIG_SETMASK, &turnMask, nullptr);
}

bool ScanWatch::ReadDevEvents() {
    alignas(struct inotify_event) uint8_t bytes[4096];
    ssize_t got;
    int ask = 0;
    while ((got = read(m_Inotify, bytes, sizeof(bytes))) > 0)
        ask |= DevEventsAsk(bytes, static_cast<size_t>(got));
    if (ask & kDevEventWatchLost) {
        inotify_rm_watch(m_Inotify, m_Watch);
        m_Watch = -1;
    }
    if (ask & kDevEventTurn)
        DLOG(DBG_SCAN, "A hidraw node came or went");
    return (ask & kDevEventTurn) != 0;
}
