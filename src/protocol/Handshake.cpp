// The command handshake between a sending thread and the receive path.
#include "protocol/Handshake.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "protocol/CommandFraming.h"

namespace {

constexpr int kSignalLooks = 3;
constexpr int kLookPauseMs = 5;

// strerror_r comes in two forms (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* ErrorText(int, const char* buffer) {
    return buffer;
}

// On the clock that InitHandshakeCond gives the condition variable: a step of
// the wall clock (NTP, the user setting the time) neither cuts nor stretches
// a command's wait.
struct timespec Deadline(int seconds, int milliseconds) {
    struct timespec now {};
    plat::ClockTime(CLOCK_MONOTONIC, &now);
    long long nsec = now.tv_nsec + (static_cast<long long>(milliseconds) + 1) * 1000000LL;
    now.tv_sec += seconds + static_cast<time_t>(nsec / 1000000000LL);
    now.tv_nsec = static_cast<long>(nsec % 1000000000LL);
    return now;
}

}  // namespace

int InitHandshakeCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int result = pthread_condattr_init(&attr) == 0 ? 0 : -1;
    if (result == 0 && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
        pthread_cond_init(cond, &attr) == 0) {
        pthread_condattr_destroy(&attr);
        return 0;
    }
    if (result == 0)
        pthread_condattr_destroy(&attr);
    // Still a usable (destroyable) condition variable; its waits then
    // misjudge their deadlines, which the log tells.
    DLOG_ERR(DBG_CMD, "Condition variable on the monotonic clock failed");
    pthread_cond_init(cond, nullptr);
    return -1;
}

int WaitForSignal(CommandHandshake& hs, const std::atomic<uint8_t>* stopRequested, int seconds,
                  int milliseconds, const uint8_t* source, uint8_t* answer, size_t answerSize) {
    const struct timespec deadline = Deadline(seconds, milliseconds);
    pthread_mutex_lock(&hs.Mutex);
    ++hs.WaitCount;
    if (hs.SignalCount != 0) {
        --hs.WaitCount;
        DLOG(DBG_CMD, "pthread_cond_timedwait didn't execute. The condition is not satisfied.");
        pthread_mutex_unlock(&hs.Mutex);
        return -1;
    }
    PendingAnswer pending{answer, answerSize, false};
    const bool registered = answer != nullptr && hs.pPendingAnswer == nullptr;
    if (registered)
        hs.pPendingAnswer = &pending;
    int rc = 0;
    // A stop asked for before this wait began (in the pause before the
    // command, say) broadcast to nobody: the flag, set before that broadcast
    // and read here under the mutex, ends the wait before it sleeps.
    bool stopped = stopRequested != nullptr && stopRequested->load() != 0;
    while (!stopped) {
        rc = pthread_cond_timedwait(&hs.Cond, &hs.Mutex, &deadline);
        stopped = stopRequested != nullptr && stopRequested->load() != 0;
        if (rc == ETIMEDOUT || hs.SignalCount != 0 || (rc != 0 && rc != EINTR))
            break;
    }
    --hs.WaitCount;
    int result = rc;
    if (rc == 0 && hs.SignalCount != 0) {
        --hs.SignalCount;
        // A packet that the receive path merged after the signal (it may
        // take the mutex before this thread does) does not replace the answer
        // copied when the signal was counted.
        if (answer != nullptr && source != nullptr && !pending.Filled)
            memcpy(answer, source, answerSize);
        result = 0;
    } else {
        if (stopped && rc == 0)
            result = rc = EINTR;
        char text[64] = "";
        DLOG(DBG_CMD, "pthread_timedwait with error=%d, %s", rc,
             ErrorText(strerror_r(rc, text, sizeof text), text));
    }
    if (registered)
        hs.pPendingAnswer = nullptr;
    pthread_mutex_unlock(&hs.Mutex);
    return result;
}

void DeliverSignal(CommandHandshake& hs) {
    DeliverSignalWithAnswer(hs, nullptr, 0);
}

void DeliverSignalWithAnswer(CommandHandshake& hs, const uint8_t* packet, size_t size) {
    pthread_mutex_lock(&hs.Mutex);
    for (int look = 1; hs.WaitCount == 0; ++look) {
        DLOG(DBG_CMD, "pthread_signal release mutex and call sleep");
        pthread_mutex_unlock(&hs.Mutex);
        if (look == kSignalLooks)
            return;
        CommandPause(kLookPauseMs);
        pthread_mutex_lock(&hs.Mutex);
    }
    if (packet != nullptr) {
        PendingAnswer* p = hs.pPendingAnswer;
        if (p != nullptr && !p->Filled) {
            const size_t n = std::min(size, p->Size);
            memcpy(p->Answer, packet, n);
            memset(p->Answer + n, 0, p->Size - n);
            p->Filled = true;
        }
    }
    if (hs.SignalCount == 0)
        pthread_cond_signal(&hs.Cond);
    if (hs.SignalCount < UINT8_MAX)
        ++hs.SignalCount;
    pthread_mutex_unlock(&hs.Mutex);
}

void DropStaleSignalsLocked(CommandHandshake& hs) {
    hs.SignalCount = 0;
}
