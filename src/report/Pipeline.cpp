// The coordinate pipeline of a device: limit, transform, hold filter,
// scaling and the choice of emitter.
#include "report/Pipeline.h"

#include <pthread.h>

#include "daemon/DebugLog.h"
#include "daemon/Environment.h"
#include "device/DeviceObject.h"
#include "report/Emitters.h"
#include "report/PointForms.h"

void TransformPoint(TouchPoint& point, const DevParam& param) {
    ApplyEdgeCompensate(point.X, point.Y, param);
    ApplyDirection(point.X, point.Y, param);
    ApplyOrientation(point.X, point.Y, param);
    ApplySplitRect(point.X, point.Y, param);
}

void ScaleToResolution(TouchPoint& point, const DevParam& param) {
    // 64-bit: ResolX / ResolY come from the settings file.
    if (param.ResolX != -1)
        point.X = int32_t(int64_t(param.ResolX) * point.X / kCoordMax);
    if (param.ResolY != -1)
        point.Y = int32_t(int64_t(param.ResolY) * point.Y / kCoordMax);
}

EventProtocol EventProtocolFor(int eventType, int androidMajor) {
    if (eventType == kEventTypeA)
        return EventProtocol::TypeA;
    if (androidMajor >= 1 && androidMajor <= 3)
        return EventProtocol::AndroidMultiSync;
    return EventProtocol::Slot;
}

Emitter ChooseEmitter(const TouchPoint& point, EventProtocol protocol) {
    if (protocol == EventProtocol::AndroidMultiSync)
        return Emitter::AndroidMultiSync;
    if (point.bPen)
        return Emitter::Pen;
    if (point.bEraser)
        return Emitter::Eraser;
    return protocol == EventProtocol::TypeA ? Emitter::AndroidTypeA : Emitter::SlotMulti;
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

void CDeviceObject::ReleaseAllContacts() {
    pthread_mutex_lock(&m_PointMutex);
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
    pthread_mutex_unlock(&m_PointMutex);
}
