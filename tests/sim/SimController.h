// A simulated touch controller described as data: how it is attached, what
// it says about itself, which reports it declares and how it answers. The
// same description drives the protocol logic on a pty, a socket pair, uhid
// and a real UART, so one test can run against every controller that has
// the feature it needs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

enum class Link { Usb, Rs232, Ps2 };

// How the controller answers the check-device challenge.
enum class VerifyMode {
    Right,         // the expected four bytes, command byte 0x31
    WrongBytes,    // command byte 0x31, answer bytes off by one
    WrongVariant,  // the right bytes, but command byte 0x32
    Silent,        // no answer at all
};

// When an answer leaves the controller.
enum class Timing {
    OnTime,    // at once
    Late,      // after ControllerSpec::lateMs
    LostOnce,  // the first request gets no answer, later ones do
    Never,     // never answered
};

// One report of the HID report descriptor. Coordinate reports carry a
// Generic Desktop page and a 16-bit logical maximum right after their report
// ID, which is where the host looks for the controller's resolution.
struct ReportForm {
    uint8_t id = 0;
    uint16_t logicalMax = 0;  // 0: the report carries no coordinates
    uint8_t dataBytes = 0;    // bytes after the report ID
    bool input = true;
    bool output = false;
};

struct ControllerSpec {
    std::string name;  // short name for test output
    Link link = Link::Usb;

    std::string typeName;
    std::string modelName;
    std::string fwVersion;
    uint8_t iapType = 1;  // 1 application firmware, 2 boot firmware
    // Byte 3 of the IAP-type answer [hdr 04 39 sub 00 bfw]: 0x04 is the form
    // the device setup reads; the serial discovery's boot-loader test reads
    // bytes 3 and 4 and takes any non-zero byte 3 for boot firmware, so a
    // serial controller that must not pass as one answers with 0x00.
    uint8_t iapSubCode = 0x04;
    int series = 0;  // the series code the host should derive (for test expectations)

    // USB identity (uhid / hidraw).
    uint16_t vendor = 0x3C4D;
    uint16_t product = 0x0021;
    std::string usbName = "Orvane Inc. USB TouchController";
    std::string phys = "usb-0000:00:1d.0-1/input0";
    std::vector<ReportForm> reports;
    // Items added at the end of the descriptor's collection (a report of
    // Generic Desktop X and Y with their physical extents, say).
    std::vector<uint8_t> extraDescriptor;
    // A byte some controllers (or their bridges) put in front of every
    // report they send, answers and points alike (-1: none).
    int padByte = -1;

    // Serial line rate at which the controller understands the host; at any
    // other rate it hears noise and answers nothing. 0: any rate.
    int baudRate = 0;
    // PS/2 controllers acknowledge every received byte with 0xFA.
    bool ps2Ack = true;

    VerifyMode verify = VerifyMode::Right;
    // Text answers that fit one report still travel split into short
    // reports (the multi-report form) when set.
    bool splitTextAnswers = false;

    uint16_t eepromWord39 = 0x0105;
    uint8_t rclkReportId = 1;
    uint8_t rclkControl = 1;
    uint8_t rclkCount = 0x32;

    // Per command byte: when its answer leaves. Missing entries are OnTime.
    std::map<uint8_t, Timing> timing;
    int lateMs = 700;
};

// The descriptor of the controller's reports, in the controller's own
// layout: one vendor application collection holding every report.
std::vector<uint8_t> BuildDescriptor(const ControllerSpec& profile);

// The report forms a USB controller of this family usually declares:
// mouse 1, pen 2, vendor command 3, multi-touch 4, set-feature 5,
// parallel 6 and wide multi-touch 0x17.
std::vector<ReportForm> StandardUsbReports(bool withSetFeature);

// Logical maximum that profile declares for report id (0 when not declared).
uint16_t LogicalMax(const ControllerSpec& profile, uint8_t id);

// A few ready-made controllers used across the tiers.
ControllerSpec UsbMultiTouch();                // PCAP4610, series 12, slot protocol
ControllerSpec UsbPen();                       // PCAP2875, series 23, pen form on report 2
ControllerSpec UsbPcap6000();                  // PCAP6 A, series 22
ControllerSpec Rs232Controller(int baudRate);  // HKT2600, series 3
ControllerSpec Ps2Controller();

}  // namespace sim
