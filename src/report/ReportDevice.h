// The report device of one controller: the state the report path keeps
// between reports (resolution shifts, contact tables, virtual devices) and
// the lock that serialises it, with the Report* functions that take a point
// report from its bytes to its events. CDeviceObject keeps one and its
// members of the same names hand the work to them.
#pragma once

#include <cstdint>

#include "base/PointLock.h"
#include "config/DeviceParamRecord.h"
#include "config/GlobalSettings.h"
#include "report/AxisResolution.h"
#include "report/ReportState.h"
#include "report/TouchPoint.h"

struct ReportDevice {
    ResolutionShifts ResolShifts = {};  // set by the descriptor analysis (setup)
    // The physical extents of the descriptor's X and Y usages (setup), one
    // source of the panel's size for the axes' resolutions.
    DescriptorExtent PanelExtentX = {};
    DescriptorExtent PanelExtentY = {};
    // The contact tables with the frame counters and hold flags; the virtual
    // devices with their event protocol, pen keys, write failures, event
    // nodes and key press counters.
    ContactTables Contacts;
    VirtualDevices Uinput;
    // Serialises ReleaseAllContacts (main thread) with point processing and
    // key events on the device thread; guards Contacts and Uinput after setup.
    plat::PointLock PointMutex;
    // The controller's parameters (the record's DevParam): defaults at
    // construction, the settings block before the thread starts, the event
    // type chosen in setup; read-only once reports flow.
    struct DevParam Param = {};
    // Read on every report, owned elsewhere in the record: the settings, the
    // controller's series and its port's kind.
    const GlobalSettings* pSettings = nullptr;
    const int32_t* pSeries = nullptr;
    const uint8_t* pDevInterface = nullptr;
};

// Stores the event protocol of the touch device by the chosen EventType and
// the Android release.
void ReportDecideEventProtocol(ReportDevice& report);
// One point report: parse, pipeline per contact, emit; under PointMutex.
void ReportParsePointPacket(ReportDevice& report, const uint8_t* buffer);
void ReportProcessPoint(ReportDevice& report, TouchPoint& point);
int ReportHoldFilter(ReportDevice& report, TouchPoint& point);
void ReportOutputPoint(ReportDevice& report, TouchPoint& point);
// Lifts every contact the system sees down and takes the pen (main thread).
void ReportReleaseAllContacts(ReportDevice& report);

// The emitters: each gathers its events and writes them with one write(2).
void ReportSendSlotMultiEvent(ReportDevice& report, const TouchPoint& point);
void ReportSendAndroidMultiSyncEvent(ReportDevice& report, const TouchPoint& point);
void ReportSendAndroidTypeAEvent(ReportDevice& report, const TouchPoint& point);
void ReportSendPenEvent(ReportDevice& report, const TouchPoint& point);
void ReportSendEraserEvent(ReportDevice& report, const TouchPoint& point);
// Takes a pen that the pen device shows in range or touching out of range.
void ReportReleasePen(ReportDevice& report);
// The frame of every active slot, when contacts are waiting in them.
void ReportSendHeldFrame(ReportDevice& report);

// Virtual keys: a key report of the command protocol to key events.
void ReportParseVKEYData(ReportDevice& report, int32_t series, const uint8_t* packet);
void ReportSendVKEY(ReportDevice& report, int value, int keyIndex);

// The virtual devices. unverified: the controller's own verdict (the
// settings' bUnverifiedDevice may carry another controller's); the physical
// address and the port path name the devices.
int ReportCreateUinputTouch(ReportDevice& report, GlobalSettings& settings, bool unverified,
                            const char* physicalAddress, const char* devicePath);
int ReportCreateUinputPen(ReportDevice& report, GlobalSettings& settings, bool unverified,
                          const char* physicalAddress, const char* devicePath);
void ReportCloseUinput(ReportDevice& report);
