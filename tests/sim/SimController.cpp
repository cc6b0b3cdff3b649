/*
 * Turns a controller description into the bytes of a HID report descriptor and supplies ready-made
 * descriptions to feed it. The factories fill a ControllerSpec by value, the USB ones taking their
 * report list from StandardUsbReports; BuildDescriptor then encodes that list in order. Nothing is
 * shared between calls, so a test can alter its copy before building.
 */
#include "SimController.h"

namespace sim {

namespace {

void Put(std::vector<uint8_t>& d, std::initializer_list<uint8_t> bytes) {
    d.insert(d.end(), bytes.begin(), bytes.end());
}

// Report ID, then (for coordinate reports) Generic Desktop X with its
// logical maximum as the first items, so a host that walks forward from the
// report ID finds the resolution before any other report begins.
void PutReport(std::vector<uint8_t>& d, const ReportForm& r) {
    Put(d, {0x85, r.id});
    if (r.logicalMax != 0) {
        // The maximum goes out low byte first: 4095 becomes 0xFF, 0x0F. The two-byte item is
        // signed in HID, so values above 32767 would read as negative.
        Put(d, {0x05, 0x01, 0x09, 0x30, 0x15, 0x00, 0x26, uint8_t(r.logicalMax & 0xFF),
                uint8_t(r.logicalMax >> 8)});
    } else {
        // Usage page and logical maximum are global items that persist across reports, so both are
        // restated here; otherwise a preceding coordinate report's values would carry over. 255
        // takes the two-byte form because a single 0xFF would mean -1.
        Put(d, {0x06, 0x00, 0xFF, 0x09, uint8_t(0x10 + r.id), 0x15, 0x00, 0x26, 0xFF, 0x00});
    }
    Put(d, {0x75, 0x08, 0x95, r.dataBytes});
    if (r.input)
        Put(d, {0x81, 0x02});
    if (r.output) {
        // The Input item uses up the usage before it, so the output needs its own; size and count
        // still apply.
        Put(d, {0x09, uint8_t(0x20 + r.id), 0x91, 0x02});
    }
}

}  // namespace

std::vector<uint8_t> BuildDescriptor(const ControllerSpec& profile) {
    std::vector<uint8_t> d;
    Put(d, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01});  // vendor application collection
    for (const ReportForm& r : profile.reports)
        PutReport(d, r);
    // Must precede the closing 0xC0 to stay inside the collection.
    d.insert(d.end(), profile.extraDescriptor.begin(), profile.extraDescriptor.end());
    Put(d, {0xC0});
    return d;
}

std::vector<ReportForm> StandardUsbReports(bool withSetFeature) {
    std::vector<ReportForm> r;
    // Sizes exclude the report ID: 5 here makes a 6-byte report.
    r.push_back({0x01, 4095, 5, true, false});
    r.push_back({0x02, 4095, 11, true, false});
    r.push_back({0x03, 0, 63, true, true});
    r.push_back({0x04, 8191, 17, true, false});
    if (withSetFeature)
        r.push_back({0x05, 0, 5, false, true});
    r.push_back({0x06, 4095, 51, true, false});
    r.push_back({0x17, 4095, 57, true, false});
    return r;
}

uint16_t LogicalMax(const ControllerSpec& profile, uint8_t id) {
    for (const ReportForm& r : profile.reports)
        if (r.id == id)
            return r.logicalMax;
    // Callers cannot tell an undeclared report from one without coordinates.
    return 0;
}

ControllerSpec UsbMultiTouch() {
    ControllerSpec s;
    s.name = "usb-pcap4610";
    s.typeName = "PCAP4610";
    s.modelName = "PCAP4610-A2";
    s.fwVersion = "2.07";
    s.series = 12;
    s.product = 0x0021;
    s.reports = StandardUsbReports(false);
    return s;
}

ControllerSpec UsbPen() {
    ControllerSpec s;
    s.name = "usb-pcap2875";
    s.typeName = "PCAP2875";
    s.modelName = "PCAP2875-Pen";
    s.fwVersion = "3.01";
    s.series = 23;
    s.product = 0x0022;
    s.phys = "usb-0000:00:1d.0-2/input0";
    s.reports = StandardUsbReports(true);
    return s;
}

ControllerSpec UsbPcap6000() {
    ControllerSpec s = UsbMultiTouch();
    s.name = "usb-pcap6000";
    s.typeName = "PCAP6 A";
    s.modelName = "PCAP6000";
    s.series = 22;
    return s;
}

ControllerSpec Rs232Controller(int baudRate) {
    ControllerSpec s;
    s.name = "rs232-hkt2600";
    s.link = Link::Rs232;
    s.typeName = "TW-Serial";
    s.modelName = "HKT2600 A";
    s.fwVersion = "1.20";
    s.series = 3;
    s.baudRate = baudRate;
    return s;
}

ControllerSpec Ps2Controller() {
    // Rate 0 means any rate is understood.
    ControllerSpec s = Rs232Controller(0);
    s.name = "ps2-hkt2600";
    s.link = Link::Ps2;
    return s;
}

}  // namespace sim
