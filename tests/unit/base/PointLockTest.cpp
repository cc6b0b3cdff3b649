// PointLock between threads that fight for it: every update under the lock
// survives, and a thread that slept on it is woken when it is left.
#include "base/PointLock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kBoundMs = 20000;

// Waits until done is count, up to the bound.
bool WaitUntil(const std::atomic<int>& done, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (done.load() != count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

// Waits until done is count while progress moves: false only when it stood
// still for the bound. Threads that yield under the lock on a machine with
// every core busy may take long, but a lost wake-up stops them for good.
bool WaitWhileMoving(const std::atomic<int>& done, int count, const std::atomic<int>& progress) {
    int last = progress.load();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (done.load() != count) {
        const int now = progress.load();
        if (now != last) {
            last = now;
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        } else if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True once the thread tid sleeps, as its stat file shows, up to the bound.
// On its way through lock() the only call that can put it to sleep is the
// futex wait; a lock that spun would keep it running. (The syscall file
// would name the call, but under qemu-user it shows the host's numbers.)
bool WaitUntilAsleep(int tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < until) {
        char text[512] = {0};
        if (FILE* file = std::fopen(path, "r")) {
            const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
            text[length] = 0;
            std::fclose(file);
        }
        // "tid (name) S ...": the state follows the last parenthesis.
        const char* close = std::strrchr(text, ')');
        if (close && close[1] == ' ' && close[2] == 'S')
            return true;
        sched_yield();
    }
    return false;
}

// What the threads share. On a failure the threads may still be asleep on
// the lock: the state is then left to them rather than freed under them.
struct Shared {
    plat::PointLock lock;
    int value = 0;                 // read and written back with a yield between, under lock
    std::atomic<int> progress{0};  // the updates made so far, for the bound
    std::atomic<int> done{0};
};

TEST(PointLockTest, UpdatesUnderTheLockAreNeverLost) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    Shared* shared = new Shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < kRounds; ++i) {
                shared->lock.lock();
                const int seen = shared->value;
                // Hands the processor on while the lock is held, so that the
                // others come to it taken and sleep on it.
                if (i % 16 == 0)
                    sched_yield();
                shared->value = seen + 1;
                shared->progress.fetch_add(1, std::memory_order_relaxed);
                shared->lock.unlock();
            }
            shared->done.fetch_add(1);
        });
    if (!WaitWhileMoving(shared->done, kThreads, shared->progress)) {
        for (std::thread& thread : threads)
            thread.detach();
        FAIL() << "no thread got the lock for " << kBoundMs << " ms: one still waits for it";
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(kThreads * kRounds, shared->value);
    delete shared;
}

TEST(PointLockTest, ThreadAsleepOnTheLockGetsItWhenItIsLeft) {
    Shared* shared = new Shared;
    shared->lock.lock();
    std::atomic<int> tid{0};
    std::thread waiter([shared, &tid] {
        tid.store(int(syscall(SYS_gettid)));
        shared->lock.lock();
        shared->value = 1;
        shared->lock.unlock();
        shared->done.fetch_add(1);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (tid.load() == 0 && std::chrono::steady_clock::now() < until)
        sched_yield();
    EXPECT_TRUE(WaitUntilAsleep(tid.load())) << "the waiter does not sleep on the taken lock";
    EXPECT_EQ(0, shared->done.load()) << "the lock was taken twice";
    shared->lock.unlock();
    if (!WaitUntil(shared->done, 1)) {
        waiter.detach();
        FAIL() << "the waiter was not woken";
    }
    waiter.join();
    EXPECT_EQ(1, shared->value);
    delete shared;
}

}  // namespace
