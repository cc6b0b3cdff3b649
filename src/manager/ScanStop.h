// The daemon's stop request as the scan passes see it. A serial pass over a
// few silent ports takes seconds, so the passes look at the request before
// each port and each rate, and a controller found once the request came is
// not set up: the daemon ends within a moment of SIGTERM.
#pragma once

#include "base/SignalFlags.h"

inline bool ScanStopRequested() {
    return StopDaemonSignal.load() != 0;
}
