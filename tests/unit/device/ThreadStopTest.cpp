// A stop request must reach a device thread in any of its waits, end it with
// result 0 and never leave a lock held behind it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Watchdog.h"
#include "common/LogCapture.h"
#include "daemon/Signals.h"
#include "device/ThreadStop.h"
#include "protocol/Handshake.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);
constexpr int kBoundSeconds = 10;

// One thread that behaves like a device thread: SIGUSR1 blocked from its
// start, the stop handler installed, and a body that waits somewhere.
class ThreadStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, InstallStopHandler());
        ASSERT_EQ(0, pipe(m_Pipe));
        pthread_mutex_init(&m_Mutex, nullptr);
        ASSERT_EQ(0, InitHandshakeCond(&m_Cond));
    }
    void TearDown() override {
        close(m_Pipe[0]);
        close(m_Pipe[1]);
        pthread_mutex_destroy(&m_Mutex);
        pthread_cond_destroy(&m_Cond);
    }

    using Body = void (*)(ThreadStopTest&);

    // Starts the thread with SIGUSR1 blocked, as the device object does.
    void Start(Body body) {
        m_Body = body;
        m_Running = 1;
        m_Stop.store(0);
        m_Ended.store(kThreadEndUnarmed);
        m_Entered.store(0);
        sigset_t old;
        ASSERT_EQ(0, BlockStopSignal(&old));
        ASSERT_EQ(0, pthread_create(&m_Thread, nullptr, &ThreadStopTest::Entry, this));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    static void* Entry(void* self) {
        auto& fixture = *static_cast<ThreadStopTest*>(self);
        fixture.m_Body(fixture);
        return reinterpret_cast<void*>(42);  // only reached when the stop failed
    }

    // Waits (bounded) until the body has reached its wait at least once.
    bool WaitEntered(int count = 1) {
        auto until = std::chrono::steady_clock::now() + kBound;
        while (m_Entered.load() < count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Stops the thread from the test's main thread, as the daemon's main
    // thread does; a stop that never arrives ends the program.
    bool StopWithin() {
        ThreadStopTarget target{m_Thread, &m_Stop, &m_Running, &m_Mutex, &m_Cond, &m_Ended};
        Watchdog guard(kBoundSeconds, "StopThread");
        EXPECT_EQ(0, StopThread(target));
        return true;
    }

    static bool WaitForLog(const char* text) {
        auto until = std::chrono::steady_clock::now() + kBound;
        while (!LogCapture::Has(text)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    bool MutexFree() {
        if (pthread_mutex_trylock(&m_Mutex) != 0)
            return false;
        pthread_mutex_unlock(&m_Mutex);
        return true;
    }

public:  // the thread bodies below reach the fixture's state
    int m_Pipe[2];
    pthread_t m_Thread;
    pthread_mutex_t m_Mutex;
    pthread_cond_t m_Cond;
    std::atomic<uint8_t> m_Stop{0};
    std::atomic<uint8_t> m_Ended{kThreadEndUnarmed};
    uint8_t m_Running = 0;
    std::atomic<int> m_Entered{0};
    std::atomic<int> m_Failed{0};
    Body m_Body = nullptr;
};

// The receive loop's form: a wait without a time-out on a descriptor that
// never becomes readable.
void WaitForever(ThreadStopTest& f) {
    struct pollfd fd = {f.m_Pipe[0], POLLIN, 0};
    for (;;) {
        f.m_Entered.fetch_add(1);
        StopAwarePollFlag(f.m_Stop, &fd, 1, -1);
    }
}

// A busy thread that takes the command mutex between short waits, so that a
// stop lands anywhere: inside the lock, between check and wait, in the wait.
void LockAndPoll(ThreadStopTest& f) {
    struct pollfd fd = {f.m_Pipe[0], POLLIN, 0};
    for (;;) {
        pthread_mutex_lock(&f.m_Mutex);
        f.m_Entered.fetch_add(1);
        pthread_mutex_unlock(&f.m_Mutex);
        StopAwarePollFlag(f.m_Stop, &fd, 1, 0);
    }
}

// A command waiting for its answer on the condition variable with a long
// time-out; signals do not wake such a wait.
void WaitOnCondition(ThreadStopTest& f) {
    pthread_mutex_lock(&f.m_Mutex);
    f.m_Entered.fetch_add(1);
    while (!f.m_Stop.load()) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += 3600;
        pthread_cond_timedwait(&f.m_Cond, &f.m_Mutex, &until);
    }
    pthread_mutex_unlock(&f.m_Mutex);
    ExitIfStopFlag(f.m_Stop);
}

TEST_F(ThreadStopTest, StopReachesThreadBlockedInWaitWithoutTimeout) {
    Start(WaitForever);
    ASSERT_TRUE(WaitEntered());
    ASSERT_TRUE(StopWithin());
    EXPECT_EQ(0, LoadThreadRunning(&m_Running));
}

TEST_F(ThreadStopTest, StopReachesCommandWaitingOnCondition) {
    Start(WaitOnCondition);
    ASSERT_TRUE(WaitEntered());
    ASSERT_TRUE(StopWithin());
    EXPECT_TRUE(MutexFree());
}

// Many stops at arbitrary points of a lock/wait cycle: none is lost (the
// join returns) and none leaves the mutex locked.
TEST_F(ThreadStopTest, StopAtAnyPointNeverLeavesLockHeld) {
    for (int round = 0; round < 200; ++round) {
        Start(LockAndPoll);
        ASSERT_TRUE(WaitEntered(1 + round % 7)) << "round " << round;
        ASSERT_TRUE(StopWithin()) << "round " << round;
        ASSERT_TRUE(MutexFree()) << "round " << round;
    }
}

// A stop asked for before the thread reached its first wait (the signal
// stays pending while blocked) still ends it at that wait.
TEST_F(ThreadStopTest, StopBeforeFirstWaitEndsThreadAtThatWait) {
    m_Stop.store(1);
    sigset_t old;
    ASSERT_EQ(0, BlockStopSignal(&old));
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(
                     &thread, nullptr,
                     [](void* self) -> void* {
                         WaitForever(*static_cast<ThreadStopTest*>(self));
                         return reinterpret_cast<void*>(42);
                     },
                     this));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    void* result = reinterpret_cast<void*>(1);
    {
        Watchdog guard(kBoundSeconds, "pthread_join");
        ASSERT_EQ(0, pthread_join(thread, &result));
    }
    EXPECT_EQ(nullptr, result);  // the thread's result is 0
}

// A wait with a time-out, as the setup's pauses and the serial line's
// receive loop use; a result below 0 would be taken for a failed wait.
void PollWithTimeout(ThreadStopTest& f) {
    struct pollfd fd = {f.m_Pipe[0], POLLIN, 0};
    for (;;) {
        f.m_Entered.fetch_add(1);
        if (StopAwarePollFlag(f.m_Stop, &fd, 1, 20) < 0)
            f.m_Failed.fetch_add(1);
    }
}

// SIGUSR1 alone, without a request (sent from outside the daemon's own stop
// path), is no stop: a burst of it neither ends the thread nor fails its
// wait, it is logged, and the thread's own stop later ends it.
TEST_F(ThreadStopTest, BareSignalsAreNoStop) {
    const struct {
        const char* name;
        Body body;
    } cases[] = {{"wait without time-out", WaitForever}, {"wait with time-out", PollWithTimeout}};
    for (const auto& c : cases) {
        LogCapture log;
        m_Failed.store(0);
        Start(c.body);
        ASSERT_TRUE(WaitEntered()) << c.name;
        const int entered = m_Entered.load();
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(0, pthread_kill(m_Thread, SIGUSR1)) << c.name;
        ASSERT_TRUE(WaitForLog("Ignore SIGUSR1 without a stop request")) << c.name;
        EXPECT_EQ(EBUSY, pthread_tryjoin_np(m_Thread, nullptr)) << c.name;
        if (c.body == WaitForever) {
            EXPECT_EQ(entered, m_Entered.load()) << c.name << ": the wait was given up";
        }
        EXPECT_EQ(0, m_Failed.load()) << c.name;
        EXPECT_FALSE(log.Has("StopThreadHandler")) << c.name;
        ASSERT_TRUE(StopWithin()) << c.name;
        EXPECT_TRUE(log.Has("StopThreadHandler with SIGUSR1")) << c.name;
    }
}

// A thread that already ended on its own (running byte cleared) is only
// joined, without a signal to a finished thread.
TEST_F(ThreadStopTest, ThreadThatEndedOnItsOwnIsJoined) {
    Start([](ThreadStopTest& f) {
        StoreThreadRunning(&f.m_Running, 0);
        f.m_Entered.fetch_add(1);
    });
    ASSERT_TRUE(WaitEntered());
    ASSERT_TRUE(StopWithin());
    EXPECT_EQ(0, m_Stop.load());  // no request was needed
}

// A read wait that took the stop's signal just before its read began (the
// one window that a read, unlike ppoll, cannot close) sleeps in the read: the
// stop repeats the signal until the thread has ended.
void ReadAfterTheSignalWasTaken(ThreadStopTest& f) {
    MarkThreadEnd(&f.m_Ended, nullptr);
    f.m_Entered.fetch_add(1);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // The look at the request came before it; the signal comes now.
    for (;;) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGUSR1))
            break;
        sched_yield();
    }
    const struct timespec now = {0, 0};
    sigtimedwait(&usr1, nullptr, &now);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    char byte;
    const ssize_t got = read(f.m_Pipe[0], &byte, 1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    if (got < 0 && errno == EINTR)
        ExitIfStopFlag(f.m_Stop);
    f.m_Failed.fetch_add(1);
}

TEST_F(ThreadStopTest, StopReachesReadThatLostTheFirstSignal) {
    Start(ReadAfterTheSignalWasTaken);
    ASSERT_TRUE(WaitEntered());
    ASSERT_TRUE(StopWithin());
    EXPECT_EQ(0, m_Failed.load());
    EXPECT_EQ(kThreadEnded, m_Ended.load());
}

// The USB receive loop's form: reads of a port that keeps delivering, with
// SIGUSR1 let through all along and the command mutex taken between them; many stops land anywhere, every one
// ends the thread at its read with the lock free, and no data is taken for a
// stop.
void ReadWhileDataStreams(ThreadStopTest& f) {
    MarkThreadEnd(&f.m_Ended, nullptr);
    LetStopSignalThrough();
    for (;;) {
        char bytes[16];
        if (StopAwareReadFlag(f.m_Stop, f.m_Pipe[0], bytes, sizeof(bytes)) <= 0)
            f.m_Failed.fetch_add(1);
        pthread_mutex_lock(&f.m_Mutex);
        f.m_Entered.fetch_add(1);
        pthread_mutex_unlock(&f.m_Mutex);
    }
}

TEST_F(ThreadStopTest, ReadWaitStopAtAnyPointWhileDataStreams) {
    // A full pipe between two rounds must not hold the feeder up.
    ASSERT_EQ(0, fcntl(m_Pipe[1], F_SETFL, O_NONBLOCK));
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding.load()) {
            (void)!write(m_Pipe[1], "x", 1);
            struct pollfd p = {m_Pipe[1], POLLOUT, 0};
            poll(&p, 1, 1);
            if (m_Entered.load() % 3 == 0)
                sched_yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        Start(ReadWhileDataStreams);
        ASSERT_TRUE(WaitEntered(1 + round % 7)) << "round " << round;
        ASSERT_TRUE(StopWithin()) << "round " << round;
        ASSERT_TRUE(MutexFree()) << "round " << round;
        ASSERT_EQ(kThreadEnded, m_Ended.load()) << "round " << round;
    }
    feeding.store(false);
    feeder.join();
    EXPECT_EQ(0, m_Failed.load());
}

// Data that arrives is still reported by the wait; a stop is not taken for
// data and data not for a stop.
TEST_F(ThreadStopTest, WaitReportsReadableDescriptorAndTimeout) {
    std::atomic<uint8_t> stop{0};
    struct pollfd fd = {m_Pipe[0], POLLIN, 0};
    EXPECT_EQ(0, StopAwarePollFlag(stop, &fd, 1, 0));
    ASSERT_EQ(1, write(m_Pipe[1], "x", 1));
    EXPECT_EQ(1, StopAwarePollFlag(stop, &fd, 1, 1000));
    EXPECT_TRUE(fd.revents & POLLIN);
}

}  // namespace
