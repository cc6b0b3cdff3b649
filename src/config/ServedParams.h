// What a device block read again means for a controller that is served: the
// keys the report path reads at every point can change at once; the keys that
// shaped its virtual devices (ranges, contact slots, declared keys, the event
// protocol) only when they are made again, at the next plug or start.
#pragma once

#include <cstddef>

#include "config/DeviceParamRecord.h"

struct ParamChanges {
    char applied[768];   // "Orientation 0 -> 1, ..." ("" when nothing changed)
    char deferred[768];  // the changed keys that wait for new virtual devices
    int appliedCount;
    int deferredCount;
};

// The key names that a served controller takes at once.
bool ServedKeyIsLive(const char* name);

// next starts as a copy of the served parameters; the live keys of fresh are
// copied into it and every difference is listed. fresh's EventType 0 (chosen
// at setup) matches the protocol that was chosen.
void MergeServedParams(DevParam& next, const DevParam& fresh, ParamChanges& changes);
