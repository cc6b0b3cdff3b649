// A lock for two threads that seldom meet: a device thread takes it for
// every report, the main thread only when it lifts a device's contacts. Free,
// taking and leaving it is one atomic instruction each, inline; a pthread
// mutex would add two calls into the C library and their checks of the
// mutex type to every report. Taken, the waiter sleeps in the kernel (a
// futex) as it would on a pthread mutex, so a real-time thread never spins
// against the thread it waits for.
#pragma once

#include <atomic>

namespace plat {

class PointLock {
public:
    PointLock() = default;
    PointLock(const PointLock&) = delete;
    PointLock& operator=(const PointLock&) = delete;

    void lock() {
        int free = kFree;
        if (!m_State.compare_exchange_strong(free, kLocked, std::memory_order_acquire))
            WaitForLock();
    }
    void unlock() {
        if (m_State.exchange(kFree, std::memory_order_release) == kWaited)
            WakeWaiter();
    }

private:
    // kWaited: taken, and a thread may sleep on it, so leaving it must wake
    // one.
    enum : int { kFree = 0, kLocked = 1, kWaited = 2 };
    void WaitForLock();
    void WakeWaiter();

    std::atomic<int> m_State{kFree};
};

}  // namespace plat
