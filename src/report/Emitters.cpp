// The five emitters of a device: each gathers its events with one time
// stamp and writes them with one write(2).
#include "report/Emitters.h"

#include <sys/time.h>

#include <cstdio>

#include "device/DeviceObject.h"
#include "report/PointForms.h"

namespace {

// Common start of every emitter: one time of day for all events of the call,
// kept in m_InputEvent (the key events reuse it).
void StartFrame(EventFrame& frame, struct input_event& record) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    record = input_event{};
    record.input_event_sec = now.tv_sec;
    record.input_event_usec = now.tv_usec;
    frame.Reset(now);
}

ContactTables TablesOf(CDeviceObject& device) {
    return ContactTables{device.m_SlotPoint, device.m_LastPoint, &device.m_LastContactID,
                         ContactLimit(device.DevParam.SupportPoints)};
}

// A touch frame: the builder of one event protocol against the device's
// contact tables, written to the touch device.
using TouchBuilder = void (*)(EventFrame&, ContactTables&, const TouchPoint&);

void SendTouchFrame(CDeviceObject& device, TouchBuilder build, const TouchPoint& point) {
    EventFrame frame;
    StartFrame(frame, device.m_InputEvent);
    ContactTables tables = TablesOf(device);
    build(frame, tables, point);
    frame.WriteTo(device.m_fdUinput);
}

}  // namespace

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
    EventFrame frame;
    StartFrame(frame, m_InputEvent);
    BuildPenEvent(frame, m_LastPoint[point.ID], point);
    frame.WriteTo(m_fdUinputPen);
}

void CDeviceObject::SendEraserEvent(const TouchPoint& point) {
    EventFrame frame;
    StartFrame(frame, m_InputEvent);
    BuildEraserEvent(frame, m_LastPoint[point.ID], point);
    frame.WriteTo(m_fdUinputPen);
}
