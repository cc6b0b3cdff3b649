// The sleeping half of PointLock: futex(2) wait and wake on its state word
// (the three-state mutex of "Futexes Are Tricky").
#include "base/PointLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic's int");

long Futex(std::atomic<int>& word, int operation, int value) {
    return syscall(SYS_futex, reinterpret_cast<int*>(&word), operation, value, nullptr, nullptr, 0);
}

}  // namespace

void PointLock::WaitForLock() {
    // Whoever takes the lock on this path leaves it marked kWaited: another
    // thread may still sleep on it, and a wake too many costs only a call.
    // The wait returns at once when the state is no longer kWaited, and on
    // a signal; either way the exchange decides again.
    while (m_State.exchange(kWaited, std::memory_order_acquire) != kFree)
        Futex(m_State, FUTEX_WAIT_PRIVATE, kWaited);
}

void PointLock::WakeWaiter() {
    Futex(m_State, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace plat
