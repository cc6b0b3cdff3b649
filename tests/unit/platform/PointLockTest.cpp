// PointLock between threads that fight for it: every update under the lock
// survives, and a thread that slept on it is woken when it is left.
#include "platform/PointLock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kBoundMs = 10000;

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

// True once the thread tid sleeps in futex(2), as its syscall file shows,
// up to the bound.
bool WaitUntilAsleepInFutex(int tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/syscall", tid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < until) {
        long number = -1;
        if (FILE* file = std::fopen(path, "r")) {
            if (std::fscanf(file, "%ld", &number) != 1)
                number = -1;
            std::fclose(file);
        }
        if (number == SYS_futex)
            return true;
        sched_yield();
    }
    return false;
}

// What the threads share. On a failure the threads may still be asleep on
// the lock: the state is then left to them rather than freed under them.
struct Shared {
    plat::PointLock lock;
    int value = 0;  // read and written back with a yield between, under lock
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
                shared->lock.unlock();
            }
            shared->done.fetch_add(1);
        });
    if (!WaitUntil(shared->done, kThreads)) {
        for (std::thread& thread : threads)
            thread.detach();
        FAIL() << "a thread still waits for the lock";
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
    EXPECT_TRUE(WaitUntilAsleepInFutex(tid.load())) << "the waiter does not sleep on the taken lock";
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
