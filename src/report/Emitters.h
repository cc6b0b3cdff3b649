// The event streams of the five emitters, built as pure functions into a
// fixed frame buffer that the device writes with one write(2). The touch
// emitters share the frame rule: controllers report the contacts of a frame
// in rising ID order, so an ID not above the previous one starts a new frame.
#pragma once

#include <linux/input.h>

#include <cstdint>

#include "report/TouchPoint.h"

// Largest emitter output: the multi-sync protocol writes six events per
// active contact plus the report (20 * 6 + 1).
constexpr int kFrameCapacity = 128;

// Events of one emitter call, all with the call's time stamp.
struct EventFrame {
    struct input_event events[kFrameCapacity];
    int count;
    struct timeval time;

    void Reset(const struct timeval& now) {
        count = 0;
        time = now;
    }
    void Add(uint16_t type, uint16_t code, int32_t value);
    // One write(2) of every gathered event; nothing when the frame is empty.
    // Returns what write returned (0 for an empty frame).
    long WriteTo(int fd) const;
};

constexpr uint32_t kSlotFree = 0xFFFFFFFFu;  // State -1: the slot is free

// The per-device contact state the touch emitters use.
struct ContactTables {
    TouchPoint* slot;  // m_SlotPoint
    TouchPoint* last;  // m_LastPoint
    uint8_t* lastContactID;
    int limit;  // contact limit, at most kMaxContacts
};

// Each returns after appending its events (possibly none) to frame. The
// point's ID must be below tables.limit.
void BuildSlotMultiEvent(EventFrame& frame, ContactTables& tables, const TouchPoint& point);
void BuildAndroidMultiSyncEvent(EventFrame& frame, ContactTables& tables, const TouchPoint& point);
void BuildAndroidTypeAEvent(EventFrame& frame, ContactTables& tables, const TouchPoint& point);
// last is the point's entry of m_LastPoint.
void BuildPenEvent(EventFrame& frame, TouchPoint& last, const TouchPoint& point);
void BuildEraserEvent(EventFrame& frame, TouchPoint& last, const TouchPoint& point);
