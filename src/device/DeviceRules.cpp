#include "device/DeviceRules.h"

#include <string.h>

#include "device/DeviceObject.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The decimal number at the start of a version text ("1.12" is 1.12), 0
// when there is none. Parsed by hand so that no locale changes the point.
double LeadingNumber(const char* text) {
    if (!text)
        return 0.0;
    double value = 0.0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10.0 + (*text - '0');
    if (*text == '.') {
        double scale = 0.1;
        for (++text; *text >= '0' && *text <= '9'; ++text, scale /= 10.0)
            value += (*text - '0') * scale;
    }
    return value;
}

}  // namespace

int InterfaceKindOf(const char* path, uint8_t* cmdHeader) {
    if (StartsWith(path, "/dev/hidraw")) {
        *cmdHeader = 0x03;
        return 0;
    }
    if (StartsWith(path, "/dev/tty")) {
        *cmdHeader = 0x0A;
        return 1;
    }
    if (StartsWith(path, "/dev/serio_raw")) {
        *cmdHeader = 0x0A;
        return 2;
    }
    return -1;
}

void SetDevParamDefaults(DevParam& p, uint8_t useDriverCalib) {
    memset(&p, 0, sizeof(p));
    p.SupportPoints = 10;
    p.ReportMode = 1;
    p.EventType = EVENT_AUTO;
    p.Orientation = 0;
    p.Direction = 0;
    p.DetectRotation = 0;
    p.SendRawPoints = (int8_t)useDriverCalib;
    p.BtnType = 0;
    p.ResolX = -1;
    p.ResolY = -1;
    p.BeepState = 0;
    p.BeepDevice = 0;
    p.BeepFreq = 1000;
    p.BeepLen = 200;
    p.RightClickEnable = 1;
    p.RightClickRange = 20;
    p.RightClickDuration = 1500;
    p.EdgeLeft = 100;
    p.EdgeRight = 100;
    p.EdgeTop = 100;
    p.EdgeBottom = 100;
    p.EdgeCompensate = 0;
    p.HoldFilterEnable = 0;
    p.HoldRange = 20;
    p.SplitRectMode = 0;
    p.ScreenNo = 0;
    p.CustomRectLeft = 0;
    p.CustomRectRight = 4095;
    p.CustomRectTop = 0;
    p.CustomRectBottom = 4095;
    p.VKEYEnable = 0;
    p.VKEYReportMod = 1;
    p.NoDeviceCheck = 0;
    for (int i = 0; i < kVKeyCount; ++i)
        p.VKeyTable[i] = -1;
}

int8_t AutomaticEventType(int kernelMajor, int kernelMinor, int kernelPatch, int32_t series) {
    if (kernelMajor == 2 && kernelMinor == 6 && kernelPatch <= 35)
        return YRVE_Multi;
    return series > 8 ? SLOT_Multi : YRVE_Multi;
}

int CompareVersion(const char* version, const char* reference) {
    return LeadingNumber(version) >= LeadingNumber(reference) ? 1 : 0;
}

bool CountSilentSerialWait(int32_t* silentWaits, bool checkPending, int8_t noDeviceCheck) {
    if (++*silentWaits < kSilentWaitsBeforeCheck)
        return false;
    *silentWaits = 0;
    return !checkPending && !noDeviceCheck;
}

bool NeedsVerification(int32_t series, const char* firmware) {
    return (series == SERIES_HESKITS && CompareVersion(firmware, "1.12") == 1) ||
           (series == SERIES_DORNISH && CompareVersion(firmware, "1.009") == 1);
}

SetupCommandPlan PlanSetupCommands(uint8_t devInterface, uint8_t iapType, uint8_t vendorReport,
                                   uint8_t setFeatureReport, int8_t sendRawPoints, int32_t series) {
    SetupCommandPlan plan{};
    // A controller in its boot firmware understands none of the feature
    // commands.
    if (devInterface == DEV_USB && iapType == IAP_FW && vendorReport) {
        plan.setFeature = setFeatureReport != 0;
        plan.disableRclk = setFeatureReport == 0;
    }
    plan.setRawFormat = sendRawPoints == 1;
    plan.setFormat = series < SERIES_HESKITS;
    return plan;
}
