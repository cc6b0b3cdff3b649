// Per-device parameters, one record inside each device object, filled from
// the device's block of the settings file. Fields carry their key names.
#pragma once

#include <cstdint>

#include "config/CalibrationMatrix.h"

constexpr int kVKeyCount = 10;

struct DevParam {
    uint8_t SupportPoints;
    int8_t ReportMode;
    int8_t EventType;
    int32_t Orientation;
    int32_t Direction;
    int8_t DetectRotation;
    int8_t SendRawPoints;
    int8_t BtnType;
    int32_t ResolX;
    int32_t ResolY;
    uint8_t BeepState;
    uint8_t BeepDevice;
    int32_t BeepFreq;
    int32_t BeepLen;
    uint16_t RightClickEnable;
    int32_t RightClickRange;
    int32_t RightClickDuration;
    int32_t EdgeLeft;
    int32_t EdgeRight;
    int32_t EdgeTop;
    int32_t EdgeBottom;
    uint16_t EdgeCompensate;
    uint16_t HoldFilterEnable;
    int32_t HoldRange;
    uint8_t SplitRectMode;
    uint8_t ScreenNo;
    int32_t CustomRectLeft;
    int32_t CustomRectRight;
    int32_t CustomRectTop;
    int32_t CustomRectBottom;
    uint8_t VKEYEnable;
    int32_t VKEYReportMod;
    int8_t NoDeviceCheck;
    int32_t VKeyTable[kVKeyCount];
    // Not a numeric field of the key table: the word "a,b,c,d,e,f" is read
    // into its fixed-point form, with bInForce decided there.
    CalibMatrix CalibrationMatrix;
    // The panel's active area in millimetres (0: unknown).
    int32_t PanelWidthMM;
    int32_t PanelHeightMM;
};

// Event protocols selected by EventType.
enum EventTypeCode : int8_t {
    EVENT_AUTO = 0,
    YRVE_Multi = 1,
    SLOT_Multi = 2,
};
