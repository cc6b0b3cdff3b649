// The keys of a block that a served controller can take, by name, and the
// merge that copies them and lists what changed.
#include "config/ServedParams.h"

#include <cstdio>
#include <cstring>

#include "config/SettingsKeys.h"

namespace {

// Read for every point (the pipeline, the hold filter) or every key report.
const char* const kLiveKeys[] = {
    "Orientation",    "Direction",       "EdgeCompensate",   "EdgeLeft",         "EdgeRight",
    "EdgeTop",        "EdgeBottom",      "HoldFilterEnable", "HoldRange",        "SplitRectMode",
    "CustomRectLeft", "CustomRectRight", "CustomRectTop",    "CustomRectBottom", "VKEYReportMod",
};

// The count rises even when the list is full, so it can exceed the entries that can be read in the
// list; snprintf cuts an entry that only partly fits.
void Append(char* list, size_t size, int& count, const char* text) {
    const size_t used = strlen(list);
    if (used + 1 < size)
        snprintf(list + used, size - used, "%s%s", count ? ", " : "", text);
    ++count;
}

}  // namespace

// The matrix is compared apart from the table because MergeServedParams copies it as a whole, not
// as an integer field.
bool ServedKeyIsLive(const char* name) {
    for (const char* live : kLiveKeys) {
        if (strcmp(live, name) == 0)
            return true;
    }
    return strcmp(name, "CalibrationMatrix") == 0;
}

// A deferred key keeps its served value in next, so merging the same block again lists it again.
void MergeServedParams(DevParam& next, const DevParam& fresh, ParamChanges& changes) {
    changes.applied[0] = '\0';
    changes.deferred[0] = '\0';
    changes.appliedCount = 0;
    changes.deferredCount = 0;
    char text[256];
    for (const SettingsKey& key : AllSettingsKeys()) {
        // Global keys and the RECORD_NONE rows have no integer field in DevParam, so their offset
        // must not be used on it.
        if (key.record != RECORD_DEVPARAM)
            continue;
        const int32_t now = LoadSettingsValue(key, &next);
        const int32_t read = LoadSettingsValue(key, &fresh);
        // With protocol 2 in use and 0 in the file nothing is listed, because 0 left the choice to
        // setup.
        if (now == read || (strcmp(key.name, "EventType") == 0 && read == EVENT_AUTO))
            continue;
        snprintf(text, sizeof(text), "%s %d -> %d", key.name, now, read);
        if (ServedKeyIsLive(key.name)) {
            // Writing through the table applies the key's width and store rule, just as the
            // defaults do.
            StoreSettingsValue(key, &next, read);
            Append(changes.applied, sizeof(changes.applied), changes.appliedCount, text);
        } else {
            Append(changes.deferred, sizeof(changes.deferred), changes.deferredCount, text);
        }
    }
    // The virtual key codes share one table row without an offset, so they are compared entry by
    // entry and only listed, not copied.
    for (int index = 0; index < kVKeyCount; ++index) {
        if (next.VKeyTable[index] == fresh.VKeyTable[index])
            continue;
        snprintf(text, sizeof(text), "VKEY_%d %d -> %d", index, next.VKeyTable[index],
                 fresh.VKeyTable[index]);
        Append(changes.deferred, sizeof(changes.deferred), changes.deferredCount, text);
    }
    if (!SameCalibration(next.CalibrationMatrix, fresh.CalibrationMatrix)) {
        char before[100];
        char after[100];
        FormatCalibration(next.CalibrationMatrix.value, before, sizeof(before));
        FormatCalibration(fresh.CalibrationMatrix.value, after, sizeof(after));
        snprintf(text, sizeof(text), "CalibrationMatrix %s -> %s", before, after);
        next.CalibrationMatrix = fresh.CalibrationMatrix;
        Append(changes.applied, sizeof(changes.applied), changes.appliedCount, text);
    }
}
