// The event streams of the emitters and the frame rule of the touch
// emitters, built into an EventFrame.
#include <cerrno>

#include "base/DebugLog.h"
#include "base/DirectIo.h"
#include "report/Emitters.h"

void EventFrame::Add(uint16_t type, uint16_t code, int32_t value) {
    if (count >= kFrameCapacity)
        return;  // cannot happen within the contact limit; never overrun
    struct input_event& event = events[count++];
    event.input_event_sec = 0;  // uinput stamps the event itself
    event.input_event_usec = 0;
    event.type = type;
    event.code = code;
    event.value = value;
}

bool EventFrame::WriteTo(int fd) const {
    // The size is taken once, before the call: the kernel may write to the
    // frame's memory as far as the compiler knows.
    const ssize_t size = ssize_t(sizeof(events[0]) * size_t(count));
    const ssize_t written = plat::DirectWrite(fd, events, size_t(size));
    if (written == size)
        return true;
    if (written >= 0)
        errno = EIO;  // only part of the frame went out
    return false;
}

namespace {

enum class Decision { Send, Wait };

uint32_t SlotBit(int slot) {
    return 1u << slot;
}

// The slots in use below the contact limit (0 to kMaxContacts). A slot at or
// above the limit, taken before the limit went down, is left alone.
uint32_t UsedSlotsBelow(const ContactTables& tables, int limit) {
    return tables.UsedSlots & (SlotBit(limit) - 1);
}

// Takes the lowest slot out of a set of slots.
int TakeLowestSlot(uint32_t& slots) {
    const int slot = __builtin_ctz(slots);
    slots &= slots - 1;
    return slot;
}

// A slot's new touch state (0 or 1), which the sets of slots follow; a free
// slot is taken here. Out of line: a state changes once per touch, the
// position with every point.
[[gnu::noinline]] void ChangeSlotState(ContactTables& tables, int id, uint32_t state) {
    tables.SlotPoint[id].State = state;
    const uint32_t bit = SlotBit(id);
    tables.UsedSlots |= bit;
    tables.LiftedSlots = state ? tables.LiftedSlots & ~bit : tables.LiftedSlots | bit;
}

// The point's slot takes its position and touch state; true when the state
// changed.
bool StoreInSlot(ContactTables& tables, const TouchPoint& point) {
    TouchPoint& slot = tables.SlotPoint[point.ID];
    slot.ID = point.ID;
    slot.X = point.X;
    slot.Y = point.Y;
    const uint32_t state = point.State & 1;
    if (slot.State == state)
        return false;
    ChangeSlotState(tables, point.ID, state);
    return true;
}

// Steps 1 to 4 of the frame rule: store the point in its slot and tell
// whether the frame it belongs to is complete.
Decision ApplyFrameRule(ContactTables& tables, const TouchPoint& point) {
    if (StoreInSlot(tables, point))
        return Decision::Send;
    // A lift closes the frame at once, also when its slot still holds a lift
    // whose frame did not go out.
    if ((point.State & 1) == 0)
        return Decision::Send;
    if (point.ID > tables.LastContactID) {
        tables.LastContactID = uint8_t(point.ID);
        return Decision::Wait;
    }
    return Decision::Send;
}

// After the frame of the slots went out, a slot that is lifted now is free;
// until then it stays active and keeps its lift for the next frame.
bool AnySlotStaysActive(const ContactTables& tables, int limit, bool frameSent) {
    const uint32_t used = UsedSlotsBelow(tables, limit);
    return (frameSent ? used & ~tables.LiftedSlots : used) != 0;
}

void AddTypeASlots(EventFrame& frame, const ContactTables& tables, int limit) {
    for (uint32_t slots = UsedSlotsBelow(tables, limit); slots != 0;) {
        const int i = TakeLowestSlot(slots);
        const TouchPoint& slot = tables.SlotPoint[i];
        DLOG(DBG_EVENT, "Send Android Type A Event ID[%d], state[%d], X[%d] Y[%d]", i, int(slot.State),
             slot.X, slot.Y);
        // A lifted slot is reported once more, at its last position.
        frame.Add(EV_ABS, ABS_MT_POSITION_X, slot.X);
        frame.Add(EV_ABS, ABS_MT_POSITION_Y, slot.Y);
        frame.Add(EV_SYN, SYN_MT_REPORT, 0);
    }
    frame.Add(EV_SYN, SYN_REPORT, 0);
}

// The empty frame tells the system that every contact is gone.
void AddTypeAEmptyFrame(EventFrame& frame) {
    frame.Add(EV_SYN, SYN_MT_REPORT, 0);
    frame.Add(EV_SYN, SYN_REPORT, 0);
}

}  // namespace

[[gnu::hot]] void CommitSlots(ContactTables& tables, int limit) {
    const uint32_t used = UsedSlotsBelow(tables, limit);
    for (uint32_t slots = used; slots != 0;) {
        const int i = TakeLowestSlot(slots);
        tables.LastPoint[i] = tables.SlotPoint[i];
    }
    const uint32_t lifted = used & tables.LiftedSlots;
    for (uint32_t slots = lifted; slots != 0;)
        tables.SlotPoint[TakeLowestSlot(slots)].State = kSlotFree;
    tables.UsedSlots &= ~lifted;
    tables.LiftedSlots &= ~lifted;
}

void HoldInSlot(ContactTables& tables, const TouchPoint& point) {
    StoreInSlot(tables, point);
    tables.LastContactID = uint8_t(point.ID);
}

namespace {

// Most events a slot adds to a frame of the slot protocol.
constexpr int kSlotMultiEventsPerSlot = 5;
static_assert(kSlotMultiEventsPerSlot * kMaxContacts + 1 <= kFrameCapacity,
              "a frame of every slot must fit the frame buffer");

// Appends through EventFrame::Add, which drops what does not fit.
struct CheckedAppender {
    EventFrame& frame;
    void Add(uint16_t type, uint16_t code, int32_t value) { frame.Add(type, code, value); }
};

// Appends to a frame the caller made sure has room for every event: the
// room is checked once per frame rather than once per event, and the count
// is stored once at the end.
struct ReservedAppender {
    struct input_event* next;
    void Add(uint16_t type, uint16_t code, int32_t value) {
        next->input_event_sec = 0;  // uinput stamps the event itself
        next->input_event_usec = 0;
        next->type = type;
        next->code = code;
        next->value = value;
        ++next;
    }
};

// The frame's log lines, one per slot. Nothing logs between the building of
// a frame and its write, so they may follow the building loop and keep it
// free of them.
[[gnu::noinline]] void LogSlotMultiFrame(const ContactTables& tables, uint32_t slots) {
    while (slots != 0) {
        const int i = TakeLowestSlot(slots);
        const TouchPoint& slot = tables.SlotPoint[i];
        DLOG(DBG_EVENT, "Send SLOT Multi Event ID[%d], state[%d], X[%d] Y[%d]", i, int(slot.State), slot.X,
             slot.Y);
    }
}

template <typename Appender>
void AddSlotMultiEvents(Appender& out, const ContactTables& tables, uint32_t slots) {
    while (slots != 0) {
        const int i = TakeLowestSlot(slots);
        const TouchPoint& slot = tables.SlotPoint[i];
        out.Add(EV_ABS, ABS_MT_SLOT, i);
        if (slot.State == 0) {
            out.Add(EV_ABS, ABS_MT_TRACKING_ID, -1);
        } else {
            out.Add(EV_ABS, ABS_MT_TRACKING_ID, i);
            out.Add(EV_ABS, ABS_MT_TOOL_TYPE, MT_TOOL_FINGER);
            out.Add(EV_ABS, ABS_MT_POSITION_X, slot.X);
            out.Add(EV_ABS, ABS_MT_POSITION_Y, slot.Y);
        }
    }
    out.Add(EV_SYN, SYN_REPORT, 0);
}

// A frame that already holds other events (none of the emitters builds
// one): kept out of line, off the path of every frame.
[[gnu::noinline, gnu::cold]] void AddSlotMultiEventsChecked(EventFrame& frame, const ContactTables& tables,
                                                            uint32_t slots) {
    CheckedAppender out{frame};
    AddSlotMultiEvents(out, tables, slots);
}

}  // namespace

[[gnu::hot]] void BuildSlotMultiFrame(EventFrame& frame, const ContactTables& tables, int limit) {
    const uint32_t slots = UsedSlotsBelow(tables, limit);
    if (frame.count >= 0 && limit <= kMaxContacts &&
        frame.count + kSlotMultiEventsPerSlot * limit + 1 <= kFrameCapacity) {
        ReservedAppender out{frame.events + frame.count};
        AddSlotMultiEvents(out, tables, slots);
        frame.count = int(out.next - frame.events);
    } else {
        AddSlotMultiEventsChecked(frame, tables, slots);
    }
    if (DebugEnableBits & DBG_EVENT)
        LogSlotMultiFrame(tables, slots);
}

void BuildAndroidMultiSyncFrame(EventFrame& frame, const ContactTables& tables, int limit) {
    for (uint32_t slots = UsedSlotsBelow(tables, limit); slots != 0;) {
        const int i = TakeLowestSlot(slots);
        const TouchPoint& slot = tables.SlotPoint[i];
        DLOG(DBG_EVENT, "Send Android Multi Sync Event ID[%d], state[%d], X[%d] Y[%d]", i, int(slot.State),
             slot.X, slot.Y);
        frame.Add(EV_ABS, ABS_MT_TRACKING_ID, i);
        frame.Add(EV_ABS, ABS_MT_TOUCH_MAJOR, int32_t(slot.State));
        frame.Add(EV_ABS, ABS_MT_POSITION_X, slot.X);
        frame.Add(EV_ABS, ABS_MT_POSITION_Y, slot.Y);
        frame.Add(EV_ABS, ABS_MT_WIDTH_MAJOR, 0);
        frame.Add(EV_SYN, SYN_MT_REPORT, 0);
    }
    frame.Add(EV_SYN, SYN_REPORT, 0);
}

void BuildAndroidTypeAFrame(EventFrame& frame, const ContactTables& tables, int limit) {
    AddTypeASlots(frame, tables, limit);
    if (!AnySlotStaysActive(tables, limit, true))
        AddTypeAEmptyFrame(frame);
}

[[gnu::hot]] bool BuildSlotMultiEvent(EventFrame& frame, ContactTables& tables, int limit,
                                      const TouchPoint& point) {
    if (ApplyFrameRule(tables, point) == Decision::Wait)
        return false;
    BuildSlotMultiFrame(frame, tables, limit);
    tables.LastContactID = uint8_t(point.ID);
    return true;
}

bool BuildAndroidMultiSyncEvent(EventFrame& frame, ContactTables& tables, int limit,
                                const TouchPoint& point) {
    if (ApplyFrameRule(tables, point) == Decision::Wait)
        return false;
    BuildAndroidMultiSyncFrame(frame, tables, limit);
    tables.LastContactID = uint8_t(point.ID);
    return true;
}

bool BuildAndroidTypeAEvent(EventFrame& frame, ContactTables& tables, int limit, const TouchPoint& point) {
    const bool sent = ApplyFrameRule(tables, point) == Decision::Send;
    if (sent)
        AddTypeASlots(frame, tables, limit);
    if (!AnySlotStaysActive(tables, limit, sent))
        AddTypeAEmptyFrame(frame);
    tables.LastContactID = uint8_t(point.ID);
    return sent;
}

void BuildPenEvent(EventFrame& frame, TouchPoint& last, PenToolKeys& tools, const TouchPoint& point) {
    DLOG(DBG_EVENT, "Send Pen Event state[%d], X[%d] Y[%d] Z[%d] TILT_X[%d] TILT_Y[%d]", int(point.State),
         point.X, point.Y, point.Z, point.tilt_x, point.tilt_y);
    last.ID = point.ID;
    last.X = point.X;
    last.Y = point.Y;
    frame.Add(EV_KEY, BTN_TOOL_PEN, point.inrange);
    last.State = point.State & 1;
    frame.Add(EV_KEY, BTN_STYLUS, point.barrel);
    frame.Add(EV_ABS, ABS_X, point.X);
    frame.Add(EV_ABS, ABS_Y, point.Y);
    frame.Add(EV_KEY, BTN_TOUCH, point.tip);
    frame.Add(EV_ABS, ABS_PRESSURE, point.Z);
    frame.Add(EV_ABS, ABS_TILT_X, point.tilt_x);
    frame.Add(EV_ABS, ABS_TILT_Y, point.tilt_y);
    frame.Add(EV_SYN, SYN_REPORT, 0);
    tools.pen = point.inrange ? 1 : 0;
    tools.touch = point.tip ? 1 : 0;
    tools.stylus = point.barrel ? 1 : 0;
    DLOG(DBG_DATA, " Input sync pen data done!\n");
}

void BuildEraserEvent(EventFrame& frame, TouchPoint& last, PenToolKeys& tools, const TouchPoint& point) {
    DLOG(DBG_EVENT, "Send Eraser Event state[%d], X[%d] Y[%d] Z[%d]", int(point.State), point.X, point.Y,
         point.Z);
    last.ID = point.ID;
    last.X = point.X;
    last.Y = point.Y;
    last.Z = point.Z;
    if (point.eraser) {
        frame.Add(EV_KEY, BTN_TOOL_RUBBER, 1);
        frame.Add(EV_ABS, ABS_X, point.X);
        frame.Add(EV_ABS, ABS_Y, point.Y);
        frame.Add(EV_KEY, BTN_TOUCH, 1);
        frame.Add(EV_ABS, ABS_PRESSURE, point.Z);
        frame.Add(EV_ABS, ABS_TILT_X, point.tilt_x);
        frame.Add(EV_ABS, ABS_TILT_Y, point.tilt_y);
        frame.Add(EV_SYN, SYN_REPORT, 0);
        tools.rubber = 1;
        tools.touch = 1;
    } else {
        frame.Add(EV_ABS, ABS_X, point.X);
        frame.Add(EV_ABS, ABS_Y, point.Y);
        if (point.Z == 0)
            frame.Add(EV_KEY, BTN_TOUCH, 0);
        frame.Add(EV_ABS, ABS_PRESSURE, point.Z);
        frame.Add(EV_ABS, ABS_TILT_X, point.tilt_x);
        frame.Add(EV_ABS, ABS_TILT_Y, point.tilt_y);
        frame.Add(EV_SYN, SYN_REPORT, 0);
        frame.Add(EV_KEY, BTN_TOOL_RUBBER, 0);
        frame.Add(EV_SYN, SYN_REPORT, 0);
        tools.rubber = 0;
        if (point.Z == 0)
            tools.touch = 0;
    }
    DLOG(DBG_DATA, " Input sync eraser data done!\n");
}

void BuildPenRelease(EventFrame& frame, PenToolKeys& tools) {
    if (!tools.pen && !tools.rubber && !tools.touch && !tools.stylus)
        return;
    frame.Add(EV_KEY, BTN_STYLUS, 0);
    frame.Add(EV_KEY, BTN_TOUCH, 0);
    frame.Add(EV_KEY, BTN_TOOL_PEN, 0);
    frame.Add(EV_KEY, BTN_TOOL_RUBBER, 0);
    frame.Add(EV_SYN, SYN_REPORT, 0);
    tools = PenToolKeys{};
}
