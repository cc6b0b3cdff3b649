// What every write to a virtual device must be, whatever reports came in:
// whole input_event records; only the event types and codes the device
// declared when it was made; a slot within the range it declared; a
// SYN_REPORT as the last event, so that no frame is left open for the next
// write; and once the contacts were released, nothing that puts a contact or
// a key down. The checks run on plain bytes and return the first fault
// found as text ("" for none), so that a gtest and a fuzz target share them.
#pragma once

#include <linux/input.h>
#include <linux/uinput.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace eventcheck {

// What a virtual device declared: its UI_SET_*BIT requests and the axis
// ranges of its device record.
struct Declared {
    std::set<int> types;
    std::map<int, std::set<int>> codes;  // by event type
    bool haveRecord = false;
    int slotMin = 0;
    int slotMax = -1;

    // Takes one request the daemon made on the uinput node.
    void Request(unsigned long request, int value) {
        static const struct {
            unsigned long request;
            int type;
        } kBits[] = {{UI_SET_KEYBIT, EV_KEY}, {UI_SET_ABSBIT, EV_ABS}, {UI_SET_RELBIT, EV_REL},
                     {UI_SET_MSCBIT, EV_MSC}, {UI_SET_SWBIT, EV_SW},   {UI_SET_LEDBIT, EV_LED}};
        if (request == UI_SET_EVBIT) {
            types.insert(value);
            return;
        }
        for (const auto& bit : kBits)
            if (bit.request == request)
                codes[bit.type].insert(value);
    }
    // Takes the device record (struct uinput_user_dev) written to the node.
    void Record(const uint8_t* bytes, size_t size) {
        if (size != sizeof(struct uinput_user_dev))
            return;
        struct uinput_user_dev record;
        memcpy(&record, bytes, sizeof(record));
        haveRecord = true;
        slotMin = record.absmin[ABS_MT_SLOT];
        slotMax = record.absmax[ABS_MT_SLOT];
    }
    bool Allows(int type, int code) const {
        if (type == EV_SYN)
            return code == SYN_REPORT || code == SYN_MT_REPORT;
        if (!types.count(type))
            return false;
        const auto found = codes.find(type);
        return found != codes.end() && found->second.count(code);
    }
};

// What the system sees down on one device, folded over its writes.
struct Seen {
    int slot = 0;
    std::map<int, int> tracking;  // slot -> tracking ID (-1: lifted)
    std::map<int, int> keys;      // code -> value
    bool released = false;        // the contacts were released before this write

    // The first contact or key still down, "" when none.
    std::string StillDown() const {
        for (const auto& t : tracking)
            if (t.second != -1)
                return "slot " + std::to_string(t.first) + " keeps tracking ID " + std::to_string(t.second);
        for (const auto& k : keys)
            if (k.second != 0)
                return "key " + std::to_string(k.first) + " stays down";
        return "";
    }
};

inline std::string Describe(const struct input_event& e) {
    return "type " + std::to_string(e.type) + " code " + std::to_string(e.code) + " value " +
           std::to_string(e.value);
}

// Checks one write of events (not the device record) to a device that
// declared declared, and folds it into seen.
inline std::string CheckWrite(const Declared& declared, const uint8_t* bytes, size_t size, Seen& seen) {
    if (size == 0 || size % sizeof(struct input_event) != 0)
        return "a write of " + std::to_string(size) + " bytes is no whole number of events";
    const size_t count = size / sizeof(struct input_event);
    struct input_event e = {};
    for (size_t i = 0; i < count; ++i) {
        memcpy(&e, bytes + i * sizeof(e), sizeof(e));
        if (!declared.Allows(e.type, e.code))
            return "undeclared event: " + Describe(e);
        if (e.type == EV_ABS && e.code == ABS_MT_SLOT) {
            if (e.value < declared.slotMin || e.value > declared.slotMax)
                return "slot " + std::to_string(e.value) + " outside " + std::to_string(declared.slotMin) +
                       ".." + std::to_string(declared.slotMax);
            seen.slot = e.value;
        }
        if (e.type == EV_ABS && e.code == ABS_MT_TRACKING_ID) {
            if (seen.released && e.value != -1)
                return "a contact put down after the release: " + Describe(e);
            // Without slots a contact is lifted by leaving the frame, not
            // by an ID of -1: only slots are followed.
            if (declared.Allows(EV_ABS, ABS_MT_SLOT))
                seen.tracking[seen.slot] = e.value;
        }
        if (e.type == EV_KEY) {
            if (seen.released && e.value != 0)
                return "a key put down after the release: " + Describe(e);
            seen.keys[e.code] = e.value;
        }
    }
    if (e.type != EV_SYN || e.code != SYN_REPORT)
        return "a write that does not end with SYN_REPORT: its last event is " + Describe(e);
    return "";
}

}  // namespace eventcheck
