// A point report's way through its device: the parsed contacts, then per
// contact the coordinate pipeline (limit, transform, hold filter, scaling)
// and the choice of emitter. One file, so that the per-point steps inline
// into the report's loop.
#include "report/Pipeline.h"

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"
#include "device/DeviceObject.h"
#include "report/Emitters.h"
#include "report/PointForms.h"

EventProtocol EventProtocolFor(int eventType, int androidMajor) {
    if (eventType == kEventTypeA)
        return EventProtocol::TypeA;
    if (androidMajor >= 1 && androidMajor <= 3)
        return EventProtocol::AndroidMultiSync;
    return EventProtocol::Slot;
}

namespace {

void SendToEmitter(CDeviceObject& device, Emitter emitter, const TouchPoint& point) {
    switch (emitter) {
        case Emitter::SlotMulti:
            device.SendSlotMultiEvent(point);
            break;
        case Emitter::AndroidMultiSync:
            device.SendAndroidMultiSyncEvent(point);
            break;
        case Emitter::AndroidTypeA:
            device.SendAndroidTypeAEvent(point);
            break;
        case Emitter::Pen:
            device.SendPenEvent(point);
            break;
        case Emitter::Eraser:
            device.SendEraserEvent(point);
            break;
    }
}

Emitter EmitterFor(const CDeviceObject& device, const TouchPoint& point) {
    return ChooseEmitter(point, device.m_Uinput.Protocol);
}

bool GoesToPenDevice(Emitter emitter) {
    return emitter == Emitter::Pen || emitter == Emitter::Eraser;
}

}  // namespace

void CDeviceObject::DecideEventProtocol() {
    m_Uinput.Protocol = EventProtocolFor(DevParam.EventType, AndroidVersionMajor);
}

void CDeviceObject::ProcessPoint(TouchPoint& point) {
    // The ID indexes the contact tables: anything outside the limit is dropped.
    if (point.ID < 0 || point.ID >= ContactLimit(DevParam.SupportPoints))
        return;
    TransformPoint(point, DevParam);
    if (HoldFilter(point))
        return;
    OutputPoint(point);
}

int CDeviceObject::HoldFilter(TouchPoint& point) {
    return HoldFilterDecide(point, m_Contacts.LastPoint[point.ID], m_Contacts.HoldPoint[point.ID], DevParam);
}

void CDeviceObject::OutputPoint(TouchPoint& point) {
    const Emitter emitter = EmitterFor(*this, point);
    // ResolX / ResolY are the ranges of the touch device's axes; the pen
    // device keeps the controller's 0..4095, so its points stay unscaled.
    if (!GoesToPenDevice(emitter))
        ScaleToResolution(point, DevParam);
    SendToEmitter(*this, emitter, point);
}

void CDeviceObject::ParsePointPacket(const uint8_t* buffer) {
    DLOG(DBG_DATA, "Entering ParsePointPacket");
    // The contact tables and the virtual devices are shared with
    // ReleaseAllContacts on the main thread.
    m_PointMutex.lock();
    TouchPoint points[kMaxPointsPerReport];
    const ReportContacts parsed =
        ParsePointReport(buffer, m_Series, m_DevInterface, m_ResolShifts,
                         ContactLimit(DevParam.SupportPoints), m_Contacts.Frame, points);
    // A single-point report of a USB controller whose coordinates the daemon
    // is to calibrate itself says so.
    const uint8_t useDriverCalib = m_pSettings->UseDriverCalib;
    if (parsed.count == 1 && !parsed.counted && m_DevInterface == DEV_USB &&
        (m_Series == SERIES_UNKNOWN || useDriverCalib))
        DLOG(DBG_DATA, "UseDriverCalib = %d, SendRawPoints = %d, Do Driver Calib, %s", useDriverCalib,
             DevParam.SendRawPoints,
             DevParam.CalibrationMatrix.bInForce ? "CalibrationMatrix in force" : "no CalibrationMatrix");
    if (parsed.cutsOpenFrame)
        SendHeldFrame();
    // A form that counts its contacts knows when its frame is complete: the
    // system gets the frame once, with all of its contacts, right after the
    // report that completed it.
    m_Contacts.bHoldContacts = parsed.counted ? 1 : 0;
    for (int i = 0; i < parsed.count; ++i)
        ProcessPoint(points[i]);
    m_Contacts.bHoldContacts = 0;
    if (parsed.endsFrame)
        SendHeldFrame();
    m_PointMutex.unlock();
}

void CDeviceObject::ReleaseAllContacts() {
    m_PointMutex.lock();
    // A device removed during its setup may have no virtual devices yet, and
    // its thread may still be choosing what they will be: nothing is down.
    if (m_Uinput.fdUinput < 0 && m_Uinput.fdUinputPen < 0) {
        m_PointMutex.unlock();
        return;
    }
    // The touch slots tell which contacts the system sees down (LastPoint
    // also holds the pen's points); a slot still active holds a touch or a
    // lift that did not go out.
    const int limit = ContactLimit(DevParam.SupportPoints);
    for (int id = 0; id < limit; ++id) {
        const TouchPoint& slot = m_Contacts.SlotPoint[id];
        if (slot.State == kSlotFree)
            continue;
        TouchPoint point{};
        point.ID = id;
        point.State = 0;
        // The slot holds what was sent, already scaled: the lift goes out
        // where the contact was last seen, not scaled a second time.
        point.X = slot.X;
        point.Y = slot.Y;
        SendToEmitter(*this, EmitterFor(*this, point), point);
    }
    // Contacts that waited for the rest of their frame are lifted with the rest.
    m_Contacts.bContactsHeld = 0;
    ReleasePen();
    m_PointMutex.unlock();
}
