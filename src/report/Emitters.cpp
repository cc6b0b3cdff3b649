// The five emitters of a device: each gathers its events and writes them
// with one write(2).
#include "report/Emitters.h"

#include <cerrno>
#include <cstdio>

#include "base/DebugLog.h"
#include "report/PointForms.h"
#include "report/ReportDevice.h"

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

int LimitOf(const DevParam& param) {
    return ContactLimit(param.SupportPoints);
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
[[gnu::hot]] bool WriteFrame(EventWriteFailures& failures, const EventFrame& frame, int fd,
                             const char* name) {
    if (frame.count == 0)
        return true;
    const bool wentOut = frame.WriteTo(fd);
    NoteWrite(failures, name, wentOut);
    return wentOut;
}

// A touch frame: the builder of one event protocol against the device's
// contact tables, written to the touch device; the tables record it only
// once it went out.
using TouchBuilder = bool (*)(EventFrame&, ContactTables&, int, const TouchPoint&);

[[gnu::hot]] void WriteTouchFrame(ReportDevice& report, TouchBuilder build, const TouchPoint& point) {
    VirtualDevices& uinput = report.Uinput;
    EventFrame frame;
    StartFrame(frame, uinput.InputEvent);
    const int limit = LimitOf(report.Param);
    const bool slotsInFrame = build(frame, report.Contacts, limit, point);
    if (WriteFrame(uinput.TouchWriteFailures, frame, uinput.fdUinput, "touch") && slotsInFrame)
        CommitSlots(report.Contacts, limit);
}

[[gnu::hot]] void SendTouchFrame(ReportDevice& report, TouchBuilder build, const TouchPoint& point) {
    ContactTables& tables = report.Contacts;
    // A lift that did not go out goes before its contact touches again, or
    // the system would take the new touch for a move of the old one.
    const TouchPoint& slot = tables.SlotPoint[point.ID];
    const bool liftNotOut = (point.State & 1) && slot.State == 0;
    if (tables.bHoldContacts) {
        if (liftNotOut) {
            tables.bContactsHeld = 1;
            ReportSendHeldFrame(report);
        }
        HoldInSlot(tables, point);
        tables.bContactsHeld = 1;
        return;
    }
    if (liftNotOut) {
        TouchPoint lift = slot;
        lift.ID = point.ID;
        WriteTouchFrame(report, build, lift);
    }
    WriteTouchFrame(report, build, point);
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
void SendPenFrame(ReportDevice& report, PenBuilder build, const TouchPoint& point) {
    VirtualDevices& uinput = report.Uinput;
    EventFrame frame;
    StartFrame(frame, uinput.InputEvent);
    TouchPoint last = report.Contacts.LastPoint[point.ID];
    PenToolKeys tools = uinput.PenTools;
    build(frame, last, tools, point);
    if (WriteFrame(uinput.PenWriteFailures, frame, uinput.fdUinputPen, "pen")) {
        report.Contacts.LastPoint[point.ID] = last;
        uinput.PenTools = tools;
    }
}

}  // namespace

[[gnu::hot]] void ReportSendHeldFrame(ReportDevice& report) {
    if (!report.Contacts.bContactsHeld)
        return;
    report.Contacts.bContactsHeld = 0;
    EventFrame frame;
    StartFrame(frame, report.Uinput.InputEvent);
    const int limit = LimitOf(report.Param);
    FrameBuilderOf(report.Uinput.Protocol)(frame, report.Contacts, limit);
    if (WriteFrame(report.Uinput.TouchWriteFailures, frame, report.Uinput.fdUinput, "touch"))
        CommitSlots(report.Contacts, limit);
}

[[gnu::hot]] void ReportSendSlotMultiEvent(ReportDevice& report, const TouchPoint& point) {
    SendTouchFrame(report, BuildSlotMultiEvent, point);
}

void ReportSendAndroidMultiSyncEvent(ReportDevice& report, const TouchPoint& point) {
    SendTouchFrame(report, BuildAndroidMultiSyncEvent, point);
}

void ReportSendAndroidTypeAEvent(ReportDevice& report, const TouchPoint& point) {
    SendTouchFrame(report, BuildAndroidTypeAEvent, point);
}

void ReportSendPenEvent(ReportDevice& report, const TouchPoint& point) {
    SendPenFrame(report, BuildPenEvent, point);
}

void ReportSendEraserEvent(ReportDevice& report, const TouchPoint& point) {
    SendPenFrame(report, BuildEraserEvent, point);
}

void ReportReleasePen(ReportDevice& report) {
    EventFrame frame;
    StartFrame(frame, report.Uinput.InputEvent);
    PenToolKeys tools = report.Uinput.PenTools;
    BuildPenRelease(frame, tools);
    if (WriteFrame(report.Uinput.PenWriteFailures, frame, report.Uinput.fdUinputPen, "pen"))
        report.Uinput.PenTools = tools;
}
