// A point report's way through its device: the parsed contacts, then per
// contact the coordinate pipeline (limit, transform, hold filter, scaling)
// and the choice of emitter. One file, so that the per-point steps inline
// into the report's loop.
#include "report/Pipeline.h"

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"
#include "protocol/Series.h"
#include "report/Emitters.h"
#include "report/PointForms.h"
#include "report/ReportDevice.h"

EventProtocol EventProtocolFor(int eventType, int androidMajor) {
    if (eventType == kEventTypeA)
        return EventProtocol::TypeA;
    if (androidMajor >= 1 && androidMajor <= 3)
        return EventProtocol::AndroidMultiSync;
    return EventProtocol::Slot;
}

namespace {

[[gnu::hot]] void SendToEmitter(ReportDevice& report, Emitter emitter, const TouchPoint& point) {
    switch (emitter) {
        case Emitter::SlotMulti:
            ReportSendSlotMultiEvent(report, point);
            break;
        case Emitter::AndroidMultiSync:
            ReportSendAndroidMultiSyncEvent(report, point);
            break;
        case Emitter::AndroidTypeA:
            ReportSendAndroidTypeAEvent(report, point);
            break;
        case Emitter::Pen:
            ReportSendPenEvent(report, point);
            break;
        case Emitter::Eraser:
            ReportSendEraserEvent(report, point);
            break;
    }
}

Emitter EmitterFor(const ReportDevice& report, const TouchPoint& point) {
    return ChooseEmitter(point, report.Uinput.Protocol);
}

bool GoesToPenDevice(Emitter emitter) {
    return emitter == Emitter::Pen || emitter == Emitter::Eraser;
}

}  // namespace

void ReportDecideEventProtocol(ReportDevice& report) {
    report.Uinput.Protocol = EventProtocolFor(report.Param.EventType, AndroidVersionMajor);
}

namespace {

// ReportProcessPoint with the contact limit, which a report's loop takes
// once for all of its contacts.
[[gnu::hot]] void ProcessPointWithin(ReportDevice& report, TouchPoint& point, int limit) {
    // The ID indexes the contact tables: anything outside the limit is dropped.
    if (point.ID < 0 || point.ID >= limit)
        return;
    TransformPoint(point, report.Param);
    if (ReportHoldFilter(report, point))
        return;
    ReportOutputPoint(report, point);
}

}  // namespace

void ReportProcessPoint(ReportDevice& report, TouchPoint& point) {
    ProcessPointWithin(report, point, ContactLimit(report.Param.SupportPoints));
}

int ReportHoldFilter(ReportDevice& report, TouchPoint& point) {
    return HoldFilterDecide(point, report.Contacts.LastPoint[point.ID], report.Contacts.HoldPoint[point.ID],
                            report.Param);
}

[[gnu::hot]] void ReportOutputPoint(ReportDevice& report, TouchPoint& point) {
    const Emitter emitter = EmitterFor(report, point);
    // ResolX / ResolY are the ranges of the touch device's axes; the pen
    // device keeps the controller's 0..4095, so its points stay unscaled.
    if (!GoesToPenDevice(emitter))
        ScaleToResolution(point, report.Param);
    SendToEmitter(report, emitter, point);
}

[[gnu::hot]] void ReportParsePointPacket(ReportDevice& report, const uint8_t* buffer) {
    DLOG(DBG_DATA, "Entering ParsePointPacket");
    // The contact tables and the virtual devices are shared with
    // ReleaseAllContacts on the main thread.
    report.PointMutex.lock();
    TouchPoint points[kMaxPointsPerReport];
    const int limit = ContactLimit(report.Param.SupportPoints);
    const ReportContacts parsed = ParsePointReport(buffer, *report.pSeries, *report.pDevInterface,
                                                   report.ResolShifts, limit, report.Contacts.Frame, points);
    // A single-point report of a USB controller whose coordinates the daemon
    // is to calibrate itself says so.
    const uint8_t useDriverCalib = report.pSettings->UseDriverCalib;
    if (parsed.count == 1 && !parsed.counted && *report.pDevInterface == DEV_USB &&
        (*report.pSeries == SERIES_UNKNOWN || useDriverCalib))
        DLOG(DBG_DATA, "UseDriverCalib = %d, SendRawPoints = %d, Do Driver Calib, %s", useDriverCalib,
             report.Param.SendRawPoints,
             report.Param.CalibrationMatrix.bInForce ? "CalibrationMatrix in force" : "no CalibrationMatrix");
    if (parsed.cutsOpenFrame)
        ReportSendHeldFrame(report);
    // A form that counts its contacts knows when its frame is complete: the
    // system gets the frame once, with all of its contacts, right after the
    // report that completed it.
    report.Contacts.bHoldContacts = parsed.counted ? 1 : 0;
    for (int i = 0; i < parsed.count; ++i)
        ProcessPointWithin(report, points[i], limit);
    report.Contacts.bHoldContacts = 0;
    if (parsed.endsFrame)
        ReportSendHeldFrame(report);
    report.PointMutex.unlock();
}

void ReportReleaseAllContacts(ReportDevice& report) {
    report.PointMutex.lock();
    // A device removed during its setup may have no virtual devices yet, and
    // its thread may still be choosing what they will be: nothing is down.
    if (report.Uinput.fdUinput < 0 && report.Uinput.fdUinputPen < 0) {
        report.PointMutex.unlock();
        return;
    }
    // The touch slots tell which contacts the system sees down (LastPoint
    // also holds the pen's points); a slot still active holds a touch or a
    // lift that did not go out.
    const int limit = ContactLimit(report.Param.SupportPoints);
    for (int id = 0; id < limit; ++id) {
        const TouchPoint& slot = report.Contacts.SlotPoint[id];
        if (slot.State == kSlotFree)
            continue;
        TouchPoint point{};
        point.ID = id;
        point.State = 0;
        // The slot holds what was sent, already scaled: the lift goes out
        // where the contact was last seen, not scaled a second time.
        point.X = slot.X;
        point.Y = slot.Y;
        SendToEmitter(report, EmitterFor(report, point), point);
    }
    // Contacts that waited for the rest of their frame are lifted with the rest.
    report.Contacts.bContactsHeld = 0;
    ReportReleasePen(report);
    report.PointMutex.unlock();
}
