// The device object's decisions on plain values: port kinds, firmware
// version test, automatic event protocol and parameter defaults.
#include <gtest/gtest.h>

#include "device/DeviceObject.h"
#include "device/DeviceRules.h"

namespace {

TEST(DeviceRules, InterfaceKindByPath) {
    struct Case {
        const char* path;
        int kind;
        uint8_t header;
    } cases[] = {
        {"/dev/hidraw3", 0, 0x03},
        {"/dev/ttyS0", 1, 0x0A},
        {"/dev/ttyUSB0", 1, 0x0A},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X2K3LM-if00-port0", 1, 0x0A},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 1, 0x0A},
        {"/dev/serialport", -1, 0x77},
        {"/dev/serio_raw2", 2, 0x0A},
        {"/dev/custom_serial", -1, 0x77},
        {"/devttyS0", -1, 0x77},
        {"", -1, 0x77},
    };
    for (const Case& c : cases) {
        uint8_t header = 0x77;
        EXPECT_EQ(c.kind, InterfaceKindOf(c.path, &header)) << c.path;
        EXPECT_EQ(c.header, header) << c.path;
    }
}

// The result is 1 when the version is equal to or above the reference, else 0. Both are compared
// as decimal fractions, not part by part: 1.2 beats 1.12 because 1.20 is larger, though 2 is less
// than 12.
TEST(DeviceRules, CompareVersionTakesTheLeadingDecimalNumber) {
    struct Case {
        const char* version;
        const char* reference;
        int result;
    } cases[] = {
        {"1.2", "1.12", 1},  // 1.2 is above 1.12
        {"1.1", "1.12", 0},        {"1.12", "1.12", 1},        {"1.009", "1.009", 1}, {"1.008", "1.009", 0},
        {"2", "1.009", 1},         {"UNREACHABLE", "1.12", 0},  // no number counts as 0
        {"UNREACHABLE", "", 1},                                 // 0 is at least 0
        {"10.0a", "9.99", 1},      {"1.0090", "1.009", 1},      // trailing zeros change nothing
        {"01.2", "1.12", 1},                                    // nor leading ones
        {"1.0089999", "1.009", 0}, {".5", "0.1", 0},            // no leading digit: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, CompareVersion(c.version, c.reference)) << c.version << " vs " << c.reference;
}

// Kernel 2.6.35 gives YRVE_Multi even for a series that gets SLOT_Multi on 2.6.36. On kernels
// outside that old range the series alone decides, with 9 the lowest value here to get SLOT_Multi.
TEST(DeviceRules, AutomaticEventType) {
    struct Case {
        int major, minor, patch;
        int32_t series;
        int8_t type;
    } cases[] = {
        {2, 6, 35, SERIES_PCAP_6600, YRVE_Multi},  // old kernel wins over series
        {2, 6, 36, 9, SLOT_Multi},
        {2, 6, 36, SERIES_OLM, YRVE_Multi},  // series 8 and below: single point
        {3, 4, 0, SERIES_UNKNOWN, YRVE_Multi},
        {4, 19, 0, SERIES_BFW, SLOT_Multi},
        {2, 4, 10, SERIES_PCAP_6600, SLOT_Multi},  // only 2.6.x up to 35 is old
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, AutomaticEventType(c.major, c.minor, c.patch, c.series))
            << c.major << "." << c.minor << "." << c.patch << " series " << c.series;
}

TEST(DeviceRules, DefaultsTakeRawPointsFromDriverCalibration) {
    DevParam param;
    // Filling the struct with 0x5A first means a field the defaults skip would read 90 in a
    // one-byte field, not pass by luck as zero.
    memset(&param, 0x5A, sizeof(param));
    SetDevParamDefaults(param, 1);
    EXPECT_EQ(1, param.SendRawPoints);
    EXPECT_EQ(10, param.SupportPoints);
    EXPECT_EQ(EVENT_AUTO, param.EventType);
    EXPECT_EQ(-1, param.ResolX);
    EXPECT_EQ(4095, param.CustomRectBottom);
    EXPECT_EQ(1, param.VKEYReportMod);
    EXPECT_EQ(0, param.NoDeviceCheck);
    for (int i = 0; i < kVKeyCount; ++i)
        EXPECT_EQ(-1, param.VKeyTable[i]);
    // The second call reuses the filled struct, so the 1 from before must be overwritten by 0.
    SetDevParamDefaults(param, 0);
    EXPECT_EQ(0, param.SendRawPoints);
}

// Two series have a minimum firmware, 1.12 for SERIES_HESKITS and 1.009 for SERIES_DORNISH, and
// the minimum itself counts. An unreadable version compares as 0 and falls below it. The other
// series listed are not verified, however high their version.
TEST(DeviceRules, VerificationBySeriesAndFirmware) {
    struct Case {
        int32_t series;
        const char* firmware;
        bool verify;
    } cases[] = {
        {SERIES_HESKITS, "1.2", true},    {SERIES_HESKITS, "1.12", true},
        {SERIES_HESKITS, "1.1", false},   {SERIES_DORNISH, "1.009", true},
        {SERIES_DORNISH, "1.008", false}, {SERIES_DORNISH, "UNREACHABLE", false},
        {SERIES_COVALT, "9.9", false},    {SERIES_PCAP_6600, "2.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.verify, NeedsVerification(c.series, c.firmware)) << c.series << " " << c.firmware;
}

// The feature command needs USB, application firmware, a vendor report and a set-feature report.
// If just the last is absent, disableRclk takes its place, so the two are not planned together.
// The format flags are decided apart from these: setRawFormat needs SendRawPoints to be exactly 1,
// and setFormat follows the unknown series and SERIES_COVALT, on serial ports too. The raw points
// row therefore expects three flags at once.
TEST(DeviceRules, FormatCommandsOfTheSetup) {
    struct Case {
        const char* name;
        uint8_t devInterface, iapType, vendorReport, setFeatureReport;
        int8_t sendRawPoints;
        int32_t series;
        SetupCommandPlan plan;  // setFeature, disableRclk, setRawFormat, setFormat
    } cases[] = {
        {"usb app firmware with feature report",
         DEV_USB,
         IAP_FW,
         1,
         1,
         0,
         SERIES_PCAP_6600,
         {true, false, false, false}},
        {"usb app firmware without one",
         DEV_USB,
         IAP_FW,
         1,
         0,
         0,
         SERIES_PCAP_6600,
         {false, true, false, false}},
        {"boot firmware gets no feature command",
         DEV_USB,
         IAP_BFW,
         1,
         1,
         0,
         SERIES_BFW,
         {false, false, false, false}},
        {"no vendor report", DEV_USB, IAP_FW, 0, 1, 0, SERIES_HESKITS, {false, false, false, false}},
        {"serial port", DEV_RS232, IAP_FW, 1, 0, 0, SERIES_HESKITS, {false, false, false, false}},
        {"unknown series gets SetFormat",
         DEV_USB,
         IAP_FW,
         0,
         0,
         0,
         SERIES_UNKNOWN,
         {false, false, false, true}},
        {"series 2 gets SetFormat", DEV_RS232, IAP_FW, 1, 0, 0, SERIES_COVALT, {false, false, false, true}},
        {"raw points", DEV_USB, IAP_FW, 1, 1, 1, SERIES_UNKNOWN, {true, false, true, true}},
        {"SendRawPoints 2 is not raw",
         DEV_USB,
         IAP_FW,
         0,
         0,
         2,
         SERIES_HESKITS,
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        const SetupCommandPlan plan = PlanSetupCommands(c.devInterface, c.iapType, c.vendorReport,
                                                        c.setFeatureReport, c.sendRawPoints, c.series);
        // Each flag is compared on its own, so a failure tells which command was planned wrongly.
        EXPECT_EQ(c.plan.setFeature, plan.setFeature) << c.name;
        EXPECT_EQ(c.plan.disableRclk, plan.disableRclk) << c.name;
        EXPECT_EQ(c.plan.setRawFormat, plan.setRawFormat) << c.name;
        EXPECT_EQ(c.plan.setFormat, plan.setFormat) << c.name;
    }
}

}  // namespace
