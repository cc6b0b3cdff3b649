// The five emitters of a device: each gathers its events and writes them
// with one write(2).
#include "report/Emitters.h"

#include <cerrno>
#include <cstdio>

#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "report/PointForms.h"

namespace {

// Common start of every emitter. The events carry no time: uinput takes the
// time of an event itself when it passes it to the input core (a stamp from
// user space is dropped, or on newer kernels used only when it lies on the
// monotonic clock within the last seconds; a zero stamp is never used), so a
// clock read here would only cost a call per frame. InputEvent, which the key
// events copy, is left zeroed the same way.
void StartFrame(EventFrame& frame, struct input_event& record) {
    record = input_event{};
    frame.Reset();
}

int LimitOf(const CDeviceObject& device) {
    return ContactLimit(device.DevParam.SupportPoints);
}

// A write that did not go out is logged, but not every one of a run: a
// device that stays unwritable would fill the log at the report rate.
void NoteWrite(EventWriteFailures& failures, const char* device, bool wentOut) {
    if (wentOut) {
        if (failures.count > 0)
            DLOG(DBG_MAIN, "Event writes to the %s device go out again after %u failed", device,
                 unsigned(failures.count));
        failures.count = 0;
        return;
    }
    ++failures.count;
    // The error entry adds the text of errno.
    if (failures.count == 1 || failures.count % kLogEveryFailedWrites == 0)
        DLOG_ERR(DBG_MAIN, "Event write to the %s device failed (%u in a row)", device,
                 unsigned(failures.count));
}

// Writes the frame; true when every event went out.
bool WriteFrame(EventWriteFailures& failures, const EventFrame& frame, int fd, const char* name) {
    if (frame.count == 0)
        return true;
    const long written = frame.WriteTo(fd);
    const bool wentOut = frame.WentOut(written);
    if (!wentOut && written >= 0)
        errno = EIO;  // only part of the frame went out
    NoteWrite(failures, name, wentOut);
    return wentOut;
}

// A touch frame: the builder of one event protocol against the device's
// contact tables, written to the touch device; the tables record it only
// once it went out.
using TouchBuilder = bool (*)(EventFrame&, ContactTables&, int, const TouchPoint&);

void WriteTouchFrame(CDeviceObject& device, TouchBuilder build, const TouchPoint& point) {
    VirtualDevices& uinput = device.m_Uinput;
    EventFrame frame;
    StartFrame(frame, uinput.InputEvent);
    const int limit = LimitOf(device);
    const bool slotsInFrame = build(frame, device.m_Contacts, limit, point);
    if (WriteFrame(uinput.TouchWriteFailures, frame, uinput.fdUinput, "touch") && slotsInFrame)
        CommitSlots(device.m_Contacts, limit);
}

void SendTouchFrame(CDeviceObject& device, TouchBuilder build, const TouchPoint& point) {
    ContactTables& tables = device.m_Contacts;
    // A lift that did not go out goes before its contact touches again, or
    // the system would take the new touch for a move of the old one.
    const TouchPoint& slot = tables.SlotPoint[point.ID];
    const bool liftNotOut = (point.State & 1) && slot.State == 0;
    if (tables.bHoldContacts) {
        if (liftNotOut) {
            tables.bContactsHeld = 1;
            device.SendHeldFrame();
        }
        HoldInSlot(tables, point);
        tables.bContactsHeld = 1;
        return;
    }
    if (liftNotOut) {
        TouchPoint lift = slot;
        lift.ID = point.ID;
        WriteTouchFrame(device, build, lift);
    }
    WriteTouchFrame(device, build, point);
}

using FrameBuilder = void (*)(EventFrame&, const ContactTables&, int);

// The contacts of the counted forms are fingers: the frame is the one of the
// touch emitter of the device's event protocol (ChooseEmitter of a finger).
FrameBuilder FrameBuilderOf(EventProtocol protocol) {
    switch (protocol) {
        case EventProtocol::AndroidMultiSync:
            return BuildAndroidMultiSyncFrame;
        case EventProtocol::TypeA:
            return BuildAndroidTypeAFrame;
        default:
            return BuildSlotMultiFrame;
    }
}

using PenBuilder = void (*)(EventFrame&, TouchPoint&, PenToolKeys&, const TouchPoint&);

// The pen emitters build on copies of the point's last entry and of the pen
// keys, kept only when the events went out.
void SendPenFrame(CDeviceObject& device, PenBuilder build, const TouchPoint& point) {
    VirtualDevices& uinput = device.m_Uinput;
    EventFrame frame;
    StartFrame(frame, uinput.InputEvent);
    TouchPoint last = device.m_Contacts.LastPoint[point.ID];
    PenToolKeys tools = uinput.PenTools;
    build(frame, last, tools, point);
    if (WriteFrame(uinput.PenWriteFailures, frame, uinput.fdUinputPen, "pen")) {
        device.m_Contacts.LastPoint[point.ID] = last;
        uinput.PenTools = tools;
    }
}

}  // namespace

void CDeviceObject::SendHeldFrame() {
    if (!m_Contacts.bContactsHeld)
        return;
    m_Contacts.bContactsHeld = 0;
    EventFrame frame;
    StartFrame(frame, m_Uinput.InputEvent);
    const int limit = LimitOf(*this);
    FrameBuilderOf(m_Uinput.Protocol)(frame, m_Contacts, limit);
    if (WriteFrame(m_Uinput.TouchWriteFailures, frame, m_Uinput.fdUinput, "touch"))
        CommitSlots(m_Contacts, limit);
}

void CDeviceObject::SendSlotMultiEvent(const TouchPoint& point) {
    SendTouchFrame(*this, BuildSlotMultiEvent, point);
}

void CDeviceObject::SendAndroidMultiSyncEvent(const TouchPoint& point) {
    SendTouchFrame(*this, BuildAndroidMultiSyncEvent, point);
}

void CDeviceObject::SendAndroidTypeAEvent(const TouchPoint& point) {
    SendTouchFrame(*this, BuildAndroidTypeAEvent, point);
}

void CDeviceObject::SendPenEvent(const TouchPoint& point) {
    SendPenFrame(*this, BuildPenEvent, point);
}

void CDeviceObject::SendEraserEvent(const TouchPoint& point) {
    SendPenFrame(*this, BuildEraserEvent, point);
}

void CDeviceObject::ReleasePen() {
    EventFrame frame;
    StartFrame(frame, m_Uinput.InputEvent);
    PenToolKeys tools = m_Uinput.PenTools;
    BuildPenRelease(frame, tools);
    if (WriteFrame(m_Uinput.PenWriteFailures, frame, m_Uinput.fdUinputPen, "pen"))
        m_Uinput.PenTools = tools;
}
