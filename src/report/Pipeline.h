// The coordinate pipeline between the report parser and the emitters, as
// pure functions on a point and the device's parameters. Each stage has its
// own header (EdgeCompensate.h, Direction.h, Orientation.h, Calibration.h, SplitRect.h,
// HoldFilter.h); they are inline because they run for every point and are a
// few compares each under the usual settings. The members of CDeviceObject in
// Pipeline.cpp chain them.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"
#include "report/Calibration.h"
#include "report/CoordinateRange.h"
#include "report/Direction.h"
#include "report/EdgeCompensate.h"
#include "report/HoldFilter.h"
#include "report/Orientation.h"
#include "report/ReportState.h"
#include "report/SplitRect.h"
#include "report/TouchPoint.h"

// The five stages, in order, on the point's X and Y: the calibration works
// in the panel's own coordinates, before a split rectangle places them.
inline void TransformPoint(TouchPoint& point, const DevParam& param) {
    ApplyEdgeCompensate(point.X, point.Y, param);
    ApplyDirection(point.X, point.Y, param);
    ApplyOrientation(point.X, point.Y, param);
    ApplyCalibration(point.X, point.Y, param);
    ApplySplitRect(point.X, point.Y, param);
}

// ResolX / ResolY scaling (-1 leaves an axis in controller units).
inline void ScaleToResolution(TouchPoint& point, const DevParam& param) {
    // 64-bit: ResolX / ResolY come from the settings file.
    if (param.ResolX != -1)
        point.X = int32_t(int64_t(param.ResolX) * point.X / kCoordMax);
    if (param.ResolY != -1)
        point.Y = int32_t(int64_t(param.ResolY) * point.Y / kCoordMax);
}

enum class Emitter {
    SlotMulti,
    AndroidMultiSync,
    AndroidTypeA,
    Pen,
    Eraser,
};

// The event type whose points go to the type A emitter.
constexpr int kEventTypeA = 4;

// The event protocol of a device by its event type and the Android major
// release: slots for every release but 1 to 3 (also for release 0, none
// found), type A for event type 4 on any release.
EventProtocol EventProtocolFor(int eventType, int androidMajor);

// The emitter for a point by the device's event protocol and the point's pen
// flags (the multi-sync protocol has no pen emitter).
inline Emitter ChooseEmitter(const TouchPoint& point, EventProtocol protocol) {
    if (protocol == EventProtocol::AndroidMultiSync)
        return Emitter::AndroidMultiSync;
    if (point.bPen)
        return Emitter::Pen;
    if (point.bEraser)
        return Emitter::Eraser;
    return protocol == EventProtocol::TypeA ? Emitter::AndroidTypeA : Emitter::SlotMulti;
}
