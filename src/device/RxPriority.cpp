// Real-time receive loops and the guard against one that runs away.
#include "device/RxPriority.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/DebugLog.h"

namespace {

// As many receive loops as the daemon can serve at once (DeviceNums).
constexpr int kTidSlots = 128;
// Real-time CPU time without a block before the guard steps in: a receive
// loop blocks at every report, so only a loop that lost its way gets near.
constexpr rlim_t kRunawayCpuUs = 500 * 1000;
// Where SCHED_FIFO is refused, a share of the CPU above the default one.
constexpr int kFallbackNice = -10;

std::atomic<pid_t> g_Tids[kTidSlots];
std::atomic<int> g_Dropped{0};
std::atomic<int> g_DropNotice{0};
std::atomic<int> g_RefusalLogged{0};
std::atomic<int> g_GuardArmed{0};
std::atomic<int> g_GuardHolds{0};
pthread_key_t g_SlotKey;
pthread_once_t g_KeyOnce = PTHREAD_ONCE_INIT;

int RealSetScheduler(pid_t tid, int policy, const struct sched_param* param) {
    return sched_setscheduler(tid, policy, param);
}

int RealSetNice(pid_t tid, int nice) {
    return setpriority(PRIO_PROCESS, (id_t)tid, nice);
}

std::atomic<SetSchedulerCall> g_SetScheduler{RealSetScheduler};
std::atomic<SetNiceCall> g_SetNice{RealSetNice};

// Async-signal-safe: system calls and lock-free atomics only. The drop is
// marked before any thread is put back: whoever sees a thread at the normal
// policy then also finds the notice, and a thread raising itself meanwhile
// either is in the slots walked below or finds the mark (RaiseRxThread).
void OnRunaway(int) {
    const int savedErrno = errno;
    if (g_Dropped.exchange(1) == 0)
        g_DropNotice.store(1);
    struct sched_param normal;
    memset(&normal, 0, sizeof(normal));
    for (auto& slot : g_Tids) {
        const pid_t tid = slot.load();
        if (tid > 0)
            sched_setscheduler(tid, SCHED_OTHER, &normal);
    }
    errno = savedErrno;
}

// A thread's slot goes free when it ends, however it ends: its id may later
// belong to any other thread on the machine.
void FreeSlot(void* value) {
    const intptr_t index = reinterpret_cast<intptr_t>(value) - 1;
    if (index >= 0 && index < kTidSlots)
        g_Tids[index].store(0);
}

void MakeSlotKey() {
    pthread_key_create(&g_SlotKey, FreeSlot);
}

bool RegisterThread(pid_t tid) {
    pthread_once(&g_KeyOnce, MakeSlotKey);
    if (pthread_getspecific(g_SlotKey))
        return true;
    for (int i = 0; i < kTidSlots; ++i) {
        pid_t expected = 0;
        if (g_Tids[i].compare_exchange_strong(expected, tid)) {
            pthread_setspecific(g_SlotKey, reinterpret_cast<void*>(intptr_t(i) + 1));
            return true;
        }
    }
    return false;
}

// Once per process, before the first thread becomes real-time. false when
// the guard does not hold: no thread may then become real-time.
bool ArmGuard() {
    if (g_GuardArmed.exchange(1) != 0)
        return g_GuardHolds.load() != 0;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnRunaway;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
    struct rlimit limit;
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        DLOG_ERR(DBG_THREAD, "Cannot read the real-time CPU limit: %s", strerror(errno));
        return false;
    }
    // The hard limit ends the process; it stays what the system set.
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRunawayCpuUs ? kRunawayCpuUs : limit.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        DLOG_ERR(DBG_THREAD, "Cannot limit the real-time CPU time of the receive threads: %s",
                 strerror(errno));
        return false;
    }
    g_GuardHolds.store(1);
    return true;
}

RxPolicy TryNice(pid_t tid, int fifoErrno) {
    if (g_SetNice.load()(tid, kFallbackNice) == 0) {
        DLOG(DBG_THREAD, "Receive thread %d: SCHED_FIFO refused (%s), runs at nice %d", (int)tid,
             strerror(fifoErrno), kFallbackNice);
        return RxPolicy::Nice;
    }
    const int niceErrno = errno;
    if (g_RefusalLogged.exchange(1) == 0)
        DLOG_ERR(DBG_THREAD,
                 "Receive threads run at the default policy: SCHED_FIFO refused (%s), nice %d refused (%s)",
                 strerror(fifoErrno), kFallbackNice, strerror(niceErrno));
    return RxPolicy::Normal;
}

}  // namespace

pid_t CurrentTid() {
    return (pid_t)syscall(SYS_gettid);
}

RxPolicy RaiseRxThread(int priority) {
    if (priority <= 0)
        return RxPolicy::Normal;
    if (priority > kRxPriorityMax)
        priority = kRxPriorityMax;
    const pid_t tid = CurrentTid();
    if (g_Dropped.load()) {
        DLOG(DBG_THREAD, "Receive thread %d stays at the normal policy after a runaway", (int)tid);
        return RxPolicy::Normal;
    }
    // Without the guard a runaway would hold the CPU: the thread stays off
    // the real-time policy.
    if (!ArmGuard() || !RegisterThread(tid))
        return TryNice(tid, EAGAIN);
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = priority;
    if (g_SetScheduler.load()(tid, SCHED_FIFO, &param) == 0) {
        // A runaway signal may have walked the slots between the first look
        // at the mark and the raise: this thread then puts itself back.
        if (g_Dropped.load()) {
            struct sched_param normal;
            memset(&normal, 0, sizeof(normal));
            sched_setscheduler(tid, SCHED_OTHER, &normal);
            DLOG(DBG_THREAD, "Receive thread %d stays at the normal policy after a runaway", (int)tid);
            return RxPolicy::Normal;
        }
        DLOG(DBG_THREAD, "Receive thread %d runs at SCHED_FIFO priority %d", (int)tid, priority);
        return RxPolicy::RealTime;
    }
    return TryNice(tid, errno);
}

void NoteRxPolicyDrop() {
    if (g_DropNotice.exchange(0) != 0)
        DLOG_ERR(DBG_THREAD,
                 "A receive thread used up its real-time CPU time without a pause; the receive "
                 "threads run at the normal policy from now on");
}

void SetRxPolicyCallsForTests(SetSchedulerCall setScheduler, SetNiceCall setNice) {
    g_SetScheduler.store(setScheduler ? setScheduler : RealSetScheduler);
    g_SetNice.store(setNice ? setNice : RealSetNice);
}

void ResetRxPolicyForTests() {
    g_Dropped.store(0);
    g_DropNotice.store(0);
    g_RefusalLogged.store(0);
    g_GuardArmed.store(0);
    g_GuardHolds.store(0);
}
