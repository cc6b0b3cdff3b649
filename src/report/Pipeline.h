// The coordinate pipeline between the report parser and the emitters, as
// pure functions on a point and the device's parameters. Each stage lives in
// its own file (EdgeCompensate.cpp, Direction.cpp, Orientation.cpp,
// SplitRect.cpp, HoldFilter.cpp); the members of CDeviceObject in
// Pipeline.cpp chain them.
#pragma once

#include <cstdint>

#include "config/DevParam.h"
#include "report/ReportState.h"
#include "report/TouchPoint.h"

// Controller coordinates run from 0 to 4095; the mirrors use 4094 as the
// opposite edge and the halving stages 2047 as the offset of the second half.
constexpr int32_t kCoordMax = 4095;
constexpr int32_t kMirrorEdge = 4094;
constexpr int32_t kHalfOffset = 2047;

void ApplyEdgeCompensate(int32_t& x, int32_t& y, const DevParam& param);
void ApplyDirection(int32_t& x, int32_t& y, const DevParam& param);
void ApplyOrientation(int32_t& x, int32_t& y, const DevParam& param);
void ApplySplitRect(int32_t& x, int32_t& y, const DevParam& param);

// The four stages above, in order, on the point's X and Y.
void TransformPoint(TouchPoint& point, const DevParam& param);

// 1 when the point is to be dropped; else 0 and hold becomes the point.
// last is the contact's last point sent, hold its hold reference.
int HoldFilterDecide(const TouchPoint& point, const TouchPoint& last, TouchPoint& hold,
                     const DevParam& param);

// ResolX / ResolY scaling (-1 leaves an axis in controller units).
void ScaleToResolution(TouchPoint& point, const DevParam& param);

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
Emitter ChooseEmitter(const TouchPoint& point, EventProtocol protocol);
