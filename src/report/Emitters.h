// The event streams of the five emitters, built as pure functions into a
// fixed frame buffer that the device writes with one write(2). The touch
// emitters share the frame rule: controllers report the contacts of a frame
// in rising ID order, so an ID not above the previous one starts a new frame.
#pragma once

#include <linux/input.h>

#include <cstdint>

#include "report/EmitterState.h"
#include "report/ReportState.h"
#include "report/TouchPoint.h"

// Largest emitter output: the multi-sync protocol writes six events per
// active contact plus the report (20 * 6 + 1).
constexpr int kFrameCapacity = 128;

// Events of one emitter call; their time is left to the kernel (zero).
struct EventFrame {
    // Before the events: a frame of a few events then lies in the few bytes
    // of the stack its events take, not 2 kB away from them.
    int count;
    struct input_event events[kFrameCapacity];

    void Reset() { count = 0; }
    void Add(uint16_t type, uint16_t code, int32_t value);
    // One write(2) of every gathered event (the frame holds at least one);
    // true when every event went out, else errno says why (EIO: only a part
    // of the frame went out).
    bool WriteTo(int fd) const;
};

// The touch emitters work on the device's contact tables up to its contact
// limit (ContactLimit of SupportPoints, at most kMaxContacts).
//
// Each appends its events (possibly none) to frame and tells whether they
// carry the frame of the active slots; then, once they went out,
// CommitSlots records them. The point's ID must be below limit.
bool BuildSlotMultiEvent(EventFrame& frame, ContactTables& tables, int limit, const TouchPoint& point);
bool BuildAndroidMultiSyncEvent(EventFrame& frame, ContactTables& tables, int limit, const TouchPoint& point);
bool BuildAndroidTypeAEvent(EventFrame& frame, ContactTables& tables, int limit, const TouchPoint& point);

// A report form that carries the number of contacts of its frame says itself
// when the frame is complete: until then its points only take their slots,
// and then the frame of every active slot is built at once, in the protocol
// of the device, and committed like the others once it went out.
void HoldInSlot(ContactTables& tables, const TouchPoint& point);
void BuildSlotMultiFrame(EventFrame& frame, const ContactTables& tables, int limit);
void BuildAndroidMultiSyncFrame(EventFrame& frame, const ContactTables& tables, int limit);
void BuildAndroidTypeAFrame(EventFrame& frame, const ContactTables& tables, int limit);

// After a frame of the active slots went out: each slot becomes the last
// point sent and a lifted slot goes free. A frame that did not go out leaves
// the tables as they were, so the next frame carries its lifts again.
void CommitSlots(ContactTables& tables, int limit);

// last is the point's entry of LastPoint, tools the pen device's keys;
// both are to be kept only when the events went out.
void BuildPenEvent(EventFrame& frame, TouchPoint& last, PenToolKeys& tools, const TouchPoint& point);
void BuildEraserEvent(EventFrame& frame, TouchPoint& last, PenToolKeys& tools, const TouchPoint& point);
// Takes a pen that is in range or touching out of range: barrel button and
// touch up, both tools away, one report. Nothing when the pen device shows
// no pen and no button.
void BuildPenRelease(EventFrame& frame, PenToolKeys& tools);
