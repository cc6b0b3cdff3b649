// What the report path keeps of one controller between reports, in the
// blocks that own it: the resolution shifts the parser reads, the contact
// tables and frame counters of the parser, hold filter and emitters, and the
// virtual devices the events go to. The report device (report/ReportDevice.h)
// holds one of each; the pure functions of src/report take them as they are.
#pragma once

#include <linux/input.h>

#include <cstdint>

#include "config/DeviceParamRecord.h"
#include "report/EmitterState.h"
#include "report/TouchPoint.h"
#include "report/VirtualAxes.h"

// The four resolution shifts found in the report descriptor.
struct ResolutionShifts {
    int8_t MouseResolShift;      // report 0x01 (and 0x03)
    int8_t DigitizerResolShift;  // report 0x02
    int8_t MTouchResolShift;     // report 0x04
    int8_t ParallelResolShift;   // report 0x06
};

// The frame counters of the multi-contact forms: the contacts the frame in
// progress announced and those of it parsed so far.
struct FrameCounters {
    int32_t TotalPtsCnt;
    int32_t RecvPtsCnt;
};

constexpr uint32_t kSlotFree = 0xFFFFFFFFu;  // State -1: the slot is free
static_assert(kMaxContacts < 32, "a set of slots has a bit per slot and one for the limit");

// The contacts of one controller, indexed by contact ID (below the contact
// limit).
struct ContactTables {
    ContactTables() {  // every slot free
        for (TouchPoint& slot : SlotPoint)
            slot.State = kSlotFree;
    }

    // The last point that went out per contact (the pen's too).
    TouchPoint LastPoint[kMaxContacts] = {};
    // The hold filter's reference per contact.
    TouchPoint HoldPoint[kMaxContacts] = {};
    // The touch emitters' slots: what the frame in progress carries, or
    // kSlotFree.
    TouchPoint SlotPoint[kMaxContacts] = {};
    // The slots in use, bit i for SlotPoint[i]: those whose State is not
    // kSlotFree, and of them those that hold a lift (State 0). A frame and
    // its commit visit only these slots, as a frame rarely holds more than a
    // few. The frame rule, HoldInSlot and CommitSlots are the only writers of
    // the slots' states and keep both sets in step with them.
    uint32_t UsedSlots = 0;
    uint32_t LiftedSlots = 0;
    // The ID of the contact the touch emitters saw last (the frame rule).
    uint8_t LastContactID = 0;
    FrameCounters Frame = {};
    // The contacts of a report form that counts them wait in their slots
    // until their frame is complete: bHoldContacts while such a report's
    // contacts pass the pipeline, bContactsHeld once one of them is waiting.
    uint8_t bHoldContacts = 0;
    uint8_t bContactsHeld = 0;
};

// The event protocol of the touch device, decided once at setup from the
// event type and the Android release: the touch device declares the axes of
// this protocol and the emitters write it.
enum class EventProtocol : uint8_t {
    Slot = 0,          // multi-touch slots (type B)
    AndroidMultiSync,  // Android 1 to 3: contacts separated by SYN_MT_REPORT
    TypeA,             // event type 4: positions only, SYN_MT_REPORT
};

// The virtual touch and pen devices of one controller.
struct VirtualDevices {
    int32_t fdUinput = -1;     // the touch device
    int32_t fdUinputPen = -1;  // the pen device
    EventProtocol Protocol = EventProtocol::Slot;
    // The time stamp of the last emitter call, which the key events reuse.
    struct input_event InputEvent = {};
    // The pen device's keys as last written, and the failed event writes to
    // each device.
    PenToolKeys PenTools = {};
    EventWriteFailures TouchWriteFailures = {};
    EventWriteFailures PenWriteFailures = {};
    // The numbers of the event nodes the devices became (-1: unknown).
    int32_t TouchEventNode = -1;
    int32_t PenEventNode = -1;
    // Their absolute axes with minimum, maximum and resolution.
    VirtualAxisTable TouchAxes = {};
    VirtualAxisTable PenAxes = {};
    // Press reports per controller key; the key table is DevParam.VKeyTable.
    uint16_t VKeyPressCount[kVKeyCount] = {};
};
