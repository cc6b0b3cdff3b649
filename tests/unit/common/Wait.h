// Waiting on a condition another thread makes true: polled with a yield
// between looks, given up after a bound generous enough for a loaded machine.
#pragma once

#include <sched.h>

#include <chrono>
#include <functional>

inline bool WaitUntilTrue(const std::function<bool()>& done, int boundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}
