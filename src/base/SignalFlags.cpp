// The flags the signal handlers store to, lock-free.
#include "base/SignalFlags.h"

std::atomic<uint8_t> bDeviceExistCheck{0};

std::atomic<int> StopDaemonSignal{0};

std::atomic<uint32_t> HangupSignalCount{0};
