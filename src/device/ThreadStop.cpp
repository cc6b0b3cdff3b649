// The stop of a device thread. The thread may end only where it holds no lock
// that another thread takes, so SIGUSR1 never ends it from inside the handler:
// the handler only cuts a wait short, and the waits of the thread (the receive
// loop's and the command layer's) end the thread when they see a request.
// A USB receive loop lets SIGUSR1 through all the time, since two mask changes
// around each read would cost a report about as much as the wait they avoid:
// a signal that comes while it handles a report only runs the empty handler,
// and the loop still ends only at its read.
#include "device/ThreadStop.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <limits>

#include "base/DebugLog.h"
#include "base/DirectIo.h"
#include "base/Platform.h"
#include "device/DeviceObject.h"

namespace {

// The mask that the waits install: the thread's own mask without SIGUSR1.
thread_local sigset_t t_WaitMask;
thread_local bool t_WaitMaskReady = false;

// A flood of stray signals gets one notice per period and thread, not one
// per signal.
constexpr int64_t kStrayNoticePeriodMs = 10000;
thread_local uint32_t t_StraySignals = 0;
thread_local int64_t t_NextStrayNoticeMs = std::numeric_limits<int64_t>::min();

// What the thread says when a stop ends it (MarkThreadEnd may replace it).
thread_local const char* t_StopNotice = nullptr;

// The end flags of the threads that asked for one, raised by the key's
// destructor, which runs on every way out of a thread.
pthread_key_t g_EndKey;
pthread_once_t g_EndKeyOnce = PTHREAD_ONCE_INIT;
int g_EndKeyResult = -1;

void RaiseEndFlag(void* flag) {
    static_cast<std::atomic<uint8_t>*>(flag)->store(kThreadEnded);
}

void CreateEndKey() {
    g_EndKeyResult = pthread_key_create(&g_EndKey, RaiseEndFlag) == 0 ? 0 : -1;
}

// Repeats of the stop signal to a thread whose read wait may have lost it.
constexpr int kFirstResendMs = 1;
constexpr int kLastResendMs = 50;
constexpr int kSlowStopNoticeMs = 1000;
constexpr int kFirstWakeResendMs = 10;

const sigset_t* WaitMask() {
    if (!t_WaitMaskReady) {
        sigset_t current;
        // A thread that waits here keeps SIGUSR1 blocked outside its waits;
        // one that did not block it yet does so now, or a signal taken
        // between the check and the wait would be lost.
        BlockStopSignal(&current);
        t_WaitMask = current;
        sigdelset(&t_WaitMask, SIGUSR1);
        t_WaitMaskReady = true;
    }
    return &t_WaitMask;
}

int64_t MonotonicMs() {
    struct timespec now {};
    plat::ClockTime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Counts a SIGUSR1 that came without a stop request and logs the count at
// most once per period.
void NoteStraySignal() {
    ++t_StraySignals;
    const int64_t now = MonotonicMs();
    if (now < t_NextStrayNoticeMs)
        return;
    t_NextStrayNoticeMs = now + kStrayNoticePeriodMs;
    DLOG(DBG_THREAD, "Ignore SIGUSR1 without a stop request (%u since the last notice)", t_StraySignals);
    t_StraySignals = 0;
}

// What is left of a wait that began with deadlineMs; -1 stays without a
// time-out.
struct timespec* Remaining(int64_t deadlineMs, struct timespec* timeout) {
    if (deadlineMs < 0)
        return nullptr;
    int64_t left = deadlineMs - MonotonicMs();
    if (left < 0)
        left = 0;
    timeout->tv_sec = static_cast<time_t>(left / 1000);
    timeout->tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    return timeout;
}

}  // namespace

int BlockStopSignal(sigset_t* previous) {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGUSR1);
    t_WaitMaskReady = false;
    return pthread_sigmask(SIG_BLOCK, &stopSet, previous) == 0 ? 0 : -1;
}

int BlockDeviceThreadSignals(sigset_t* previous) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    // The orderly stop and the reload (SIGHUP) belong to the main thread too.
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    t_WaitMaskReady = false;
    return pthread_sigmask(SIG_BLOCK, &set, previous) == 0 ? 0 : -1;
}

void ExitIfStopFlag(const std::atomic<uint8_t>& stop) {
    if (!stop.load())
        return;
    // From here on the thread only ends, and SIGUSR1 is of no use to it. Let
    // through, every SIGUSR1 sent to the process would come to this thread,
    // often the only one that lets it through: a flood of them (the stopper's
    // repeats, or stray ones from outside) would keep it in the handler and
    // hold up its end, and with it the join of the stopper, for seconds.
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
    if (t_StopNotice != nullptr)
        DLOG(DBG_INIT, "Thread %p %s", (void*)pthread_self(), t_StopNotice);
    else
        DLOG(DBG_INIT, "Thread %p StopThreadHandler with SIGUSR1", (void*)pthread_self());
    pthread_exit(nullptr);
}

int MarkThreadEnd(std::atomic<uint8_t>* ended, const char* notice) {
    t_StopNotice = notice;
    pthread_once(&g_EndKeyOnce, CreateEndKey);
    if (g_EndKeyResult != 0 || ended == nullptr || pthread_setspecific(g_EndKey, ended) != 0)
        return -1;
    // Before the first look at the request: a stopper that still found the
    // flag unarmed had set its request before, and that look sees it.
    ended->store(kThreadEndArmed);
    return 0;
}

int LetStopSignalThrough() {
    return pthread_sigmask(SIG_SETMASK, WaitMask(), nullptr) == 0 ? 0 : -1;
}

[[gnu::hot]] ssize_t StopAwareReadFlag(const std::atomic<uint8_t>& stop, int fd, void* buffer, size_t size,
                                       const std::atomic<uint8_t>* wake) {
    for (;;) {
        // A stop signalled before this look has its request seen here; one
        // that comes between this look and the read is lost, and the stopper
        // repeats it (so does the waker).
        ExitIfStopFlag(stop);
        if (wake != nullptr && wake->load(std::memory_order_relaxed) != 0) {
            errno = EINTR;
            return -1;
        }
        const ssize_t result = plat::DirectRead(fd, buffer, size);
        const int savedErrno = errno;
        ExitIfStopFlag(stop);
        if (result < 0 && savedErrno == EINTR) {
            if (wake != nullptr && wake->load() != 0) {
                errno = EINTR;
                return -1;
            }
            NoteStraySignal();
            continue;
        }
        errno = savedErrno;
        return result;
    }
}

int StopAwarePollFlag(const std::atomic<uint8_t>& stop, struct pollfd* fds, int count, int timeoutMs,
                      const std::atomic<uint8_t>* wake) {
    const sigset_t* mask = WaitMask();
    ExitIfStopFlag(stop);
    const int64_t deadlineMs = timeoutMs >= 0 ? MonotonicMs() + timeoutMs : -1;
    for (;;) {
        struct timespec timeout;
        const int result = ppoll(fds, (nfds_t)(count > 0 ? count : 0), Remaining(deadlineMs, &timeout), mask);
        const int savedErrno = errno;
        ExitIfStopFlag(stop);
        // Without a request a signal is no reason to give up the wait: the
        // caller would take it for silence of the port or of the controller.
        // Only SIGUSR1 is let through here, so that is what cut the wait.
        if (result < 0 && savedErrno == EINTR) {
            if (wake != nullptr && wake->load() != 0) {
                errno = EINTR;
                return -1;
            }
            NoteStraySignal();
            if (deadlineMs < 0 || MonotonicMs() < deadlineMs)
                continue;
            return 0;
        }
        errno = savedErrno;
        return result;
    }
}

uint8_t LoadThreadRunning(const uint8_t* running) {
    return __atomic_load_n(running, __ATOMIC_SEQ_CST);
}

void StoreThreadRunning(uint8_t* running, uint8_t value) {
    __atomic_store_n(running, value, __ATOMIC_SEQ_CST);
}

namespace {

// Waits up to ms for the end flag, looking every millisecond.
bool EndedWithin(const std::atomic<uint8_t>& ended, int ms) {
    for (int waited = 0; waited < ms; ++waited) {
        if (ended.load() == kThreadEnded)
            return true;
        const struct timespec pause = {0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    return ended.load() == kThreadEnded;
}

// The thread may have taken the first signal just before its read began and
// sleep in the read until the next report: each repeat ends such a read.
// The thread is not joined before it ended, so its id stays valid here.
void ResendUntilEnded(const ThreadStopTarget& target) {
    int intervalMs = kFirstResendMs;
    int waitedMs = 0;
    bool noted = false;
    while (!EndedWithin(*target.ended, intervalMs)) {
        waitedMs += intervalMs;
        if (!noted && waitedMs >= kSlowStopNoticeMs) {
            DLOG(DBG_THREAD, "Thread %p has not ended %d ms after its stop request; still waiting",
                 (void*)target.thread, waitedMs);
            noted = true;
        }
        pthread_kill(target.thread, SIGUSR1);
        intervalMs = intervalMs * 2 < kLastResendMs ? intervalMs * 2 : kLastResendMs;
    }
}

}  // namespace

void WakeThreadFor(pthread_t thread, const std::atomic<uint8_t>& asked, const std::atomic<uint8_t>* ended,
                   const uint8_t* running, int limitMs) {
    pthread_kill(thread, SIGUSR1);
    // A descriptor wait takes a signal that came before it began.
    if (ended == nullptr || ended->load() != kThreadEndArmed)
        return;
    // Longer than the way from the wait to the request takes: a repeat that
    // comes after the thread took the request is only a stray signal.
    int intervalMs = kFirstWakeResendMs;
    int waitedMs = 0;
    while (waitedMs < limitMs) {
        for (int ms = 0; ms < intervalMs; ++ms) {
            if (asked.load() == 0 || ended->load() == kThreadEnded || !LoadThreadRunning(running))
                return;
            const struct timespec pause = {0, 1000000L};
            nanosleep(&pause, nullptr);
        }
        waitedMs += intervalMs;
        pthread_kill(thread, SIGUSR1);
        intervalMs = intervalMs * 2 < kLastResendMs ? intervalMs * 2 : kLastResendMs;
    }
}

int StopThread(const ThreadStopTarget& target) {
    DLOG(DBG_THREAD, "StopReadThread() is processing, current thread = %p", (void*)pthread_self());
    if (!LoadThreadRunning(target.threadRunning)) {
        pthread_join(target.thread, nullptr);
        return 0;
    }
    // The request is recorded before the signal goes out: a thread between
    // its check and its wait still has SIGUSR1 blocked, and its wait takes
    // the pending signal as soon as it unblocks it.
    target.stopRequested->store(1);
    int result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        sched_yield();
        result = pthread_kill(target.thread, SIGUSR1);
        if (result != EAGAIN)
            break;
    }
    if (result != 0)
        DLOG(DBG_THREAD, "Call pthread_kill with ret= %d, %s", result, strerror(result));
    // A command waiting on the handshake sleeps on the condition variable,
    // which no signal wakes.
    if (target.mutex && target.cond) {
        pthread_mutex_lock(target.mutex);
        pthread_cond_broadcast(target.cond);
        pthread_mutex_unlock(target.mutex);
    }
    // After the request: a thread that arms its flag later sees the request
    // at its first look and needs no signal.
    if (target.ended != nullptr && target.ended->load() != kThreadEndUnarmed)
        ResendUntilEnded(target);
    StoreThreadRunning(target.threadRunning, 0);
    pthread_join(target.thread, nullptr);
    return 0;
}

void StopThreadHandler(int) {
    // Nothing to record: the wait that the signal cuts short looks at the
    // thread's request flag, and without a request it goes on waiting.
}

int InstallStopHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = StopThreadHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait must return on the signal
    int result = sigaction(SIGUSR1, &action, nullptr);
    DLOG(DBG_MAIN, "Set up SIGUSR1 handler to do thread kill. ret=%d", result);
    return result;
}

int StopReadThread(CDeviceObject& device) {
    if (!device.m_bThreadCreated)
        return 0;
    ThreadStopTarget target{device.m_Thread,
                            &device.m_bStopRequested,
                            &device.m_bThreadRunning,
                            &device.m_Port.Handshake.Mutex,
                            &device.m_Port.Handshake.Cond,
                            &device.m_bThreadEnded};
    int result = StopThread(target);
    device.m_bThreadCreated = false;
    // The device thread starts the relay: once it is joined, the relay's
    // handle is in reach. The relay writes to the port until it ends, so
    // it goes before the port closes, with the same request.
    if (device.m_bRelayCreated) {
        uint8_t relayRunning = 1;
        ThreadStopTarget relay{
            device.m_RelayThread, &device.m_bStopRequested, &relayRunning, nullptr, nullptr,
            &device.m_bRelayEnded};
        StopThread(relay);
        device.m_bRelayCreated = false;
    }
    return result;
}

ssize_t CDeviceObject::StopAwareRead(void* buffer, size_t size) {
    return StopAwareReadFlag(m_bStopRequested, m_Port.Port_fd, buffer, size, &m_bResumeAsked);
}

int CDeviceObject::StopAwarePoll(struct pollfd* fds, int count, int timeoutMs) {
    return StopAwarePollFlag(m_bStopRequested, fds, count, timeoutMs);
}

void CDeviceObject::ExitIfStopRequested() {
    ExitIfStopFlag(m_bStopRequested);
}
