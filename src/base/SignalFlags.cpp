// The flags the signal handlers store to, lock-free.
#include "base/SignalFlags.h"

std::atomic<uint8_t> bDeviceExistCheck{0};

std::atomic<int> StopDaemonSignal{0};

std::atomic<uint32_t> HangupSignalCount{0};

namespace {

// Written by the main thread only; the count it has taken.
std::atomic<uint32_t> g_HangupsTaken{0};

}  // namespace

uint32_t TakeHangupSignals() {
    const uint32_t count = HangupSignalCount.load();
    const uint32_t fresh = count - g_HangupsTaken.load();
    g_HangupsTaken.store(count);
    return fresh;
}

bool HangupSignalWaiting() {
    return HangupSignalCount.load() != g_HangupsTaken.load();
}
