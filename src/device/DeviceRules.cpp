#include "device/DeviceRules.h"

#include <string.h>

#include "config/SettingsKeys.h"
#include "device/DeviceObject.h"
#include "protocol/ProtocolBytes.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The decimal number at the start of a version text, as its digits: the
// integer part without leading zeros and the fraction without trailing
// zeros. Text that does not begin with a digit is the number 0. Compared as
// digits, so that no floating-point rounding (x87 keeps extra precision)
// makes "1.009" smaller than itself.
struct DecimalDigits {
    const char* whole;
    size_t wholeLen;
    const char* fraction;
    size_t fractionLen;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

DecimalDigits LeadingNumber(const char* text) {
    DecimalDigits d{"", 0, "", 0};
    if (!text || !IsDigit(*text))
        return d;
    while (*text == '0')
        ++text;
    d.whole = text;
    while (IsDigit(*text))
        ++text;
    d.wholeLen = (size_t)(text - d.whole);
    if (*text == '.') {
        d.fraction = ++text;
        while (IsDigit(*text))
            ++text;
        d.fractionLen = (size_t)(text - d.fraction);
        while (d.fractionLen > 0 && d.fraction[d.fractionLen - 1] == '0')
            --d.fractionLen;
    }
    return d;
}

// -1, 0 or 1 as a is below, equal to or above b.
int CompareDecimal(const DecimalDigits& a, const DecimalDigits& b) {
    if (a.wholeLen != b.wholeLen)
        return a.wholeLen < b.wholeLen ? -1 : 1;
    const int whole = strncmp(a.whole, b.whole, a.wholeLen);
    if (whole != 0)
        return whole < 0 ? -1 : 1;
    const size_t longest = a.fractionLen > b.fractionLen ? a.fractionLen : b.fractionLen;
    for (size_t i = 0; i < longest; ++i) {
        const char x = i < a.fractionLen ? a.fraction[i] : '0';
        const char y = i < b.fractionLen ? b.fraction[i] : '0';
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

int InterfaceKindOf(const char* path, uint8_t* cmdHeader) {
    if (StartsWith(path, "/dev/hidraw")) {
        *cmdHeader = kUsbCmdHeader;
        return 0;
    }
    // The stable names udev gives serial lines (/dev/serial/by-id/...,
    // /dev/serial/by-path/...) are links to /dev/tty* nodes.
    if (StartsWith(path, "/dev/tty") || StartsWith(path, "/dev/serial/")) {
        *cmdHeader = kSerialCmdHeader;
        return 1;
    }
    if (StartsWith(path, "/dev/serio_raw")) {
        *cmdHeader = kSerialCmdHeader;
        return 2;
    }
    return -1;
}

void SetDevParamDefaults(DevParam& p, uint8_t useDriverCalib) {
    memset(&p, 0, sizeof(p));
    ApplyDevParamDefaults(p);
    p.SendRawPoints = (int8_t)useDriverCalib;
}

int8_t AutomaticEventType(int kernelMajor, int kernelMinor, int kernelPatch, int32_t series) {
    if (kernelMajor == 2 && kernelMinor == 6 && kernelPatch <= 35)
        return YRVE_Multi;
    return series > 8 ? SLOT_Multi : YRVE_Multi;
}

int CompareVersion(const char* version, const char* reference) {
    return CompareDecimal(LeadingNumber(version), LeadingNumber(reference)) >= 0 ? 1 : 0;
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
