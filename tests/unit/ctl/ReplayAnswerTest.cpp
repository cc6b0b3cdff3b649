// The replayed controller answers the host's commands as the simulated
// controller does, whose answers the daemon's setup tests prove it takes:
// every command of the setup, for every ready-made USB controller, in the
// same reports. Short names travel in the split form on both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimController.h"
#include "SimProtocol.h"
#include "ctl/Recording.h"
#include "ctl/ReplayCommand.h"

namespace {

using Bytes = std::vector<uint8_t>;

Recording FromSpec(const sim::ControllerSpec& s) {
    Recording rec;
    rec.name = s.usbName;
    rec.phys = s.phys;
    rec.vendor = s.vendor;
    rec.product = s.product;
    rec.descriptor = sim::BuildDescriptor(s);
    rec.typeName = s.typeName;
    rec.modelName = s.modelName;
    rec.fwVersion = s.fwVersion;
    rec.iapType = s.iapType;
    return rec;
}

sim::ControllerSpec ShortNames() {
    sim::ControllerSpec s = sim::UsbMultiTouch();
    s.name = "short-names";
    s.typeName = "P6";
    s.modelName = "";
    s.fwVersion = "1.2";
    return s;
}

sim::ControllerSpec BootFirmware() {
    sim::ControllerSpec s = sim::UsbPen();
    s.name = "boot-firmware";
    s.iapType = 2;
    return s;
}

TEST(ReplayAnswer, AnswersEveryCommandAsTheSimulatedController) {
    // In the order a host sends them; later answers depend on earlier
    // commands (the format read back after it was set).
    const std::vector<Bytes> commands = {
        {0x03, 0x05, 0x31, 0x12, 0x34, 0x56, 0x78},  // check device, table variant
        {0x03, 0x05, 0x32, 0x7f, 0x01, 0x7b, 0x00},  // check device, mixing variant
        {0x00, 0x03, 0x01, 0x39},                    // IAP type behind a pad byte
        {0x03, 0x01, 0x46},                          // type name
        {0x03, 0x01, 0x45},                          // model name
        {0x03, 0x01, 0x44},                          // firmware version
        {0x03, 0x02, 0x43, 0x39},                    // EEPROM word 0x39
        {0x03, 0x02, 0x43, 0x10},                    // another EEPROM word
        {0x03, 0x01, 0x41},                          // loopback
        {0x03, 0x01, 0x35},                          // format before any was set
        {0x03, 0x04, 0x34, 0x07, 0x83, 0x20},        // RCLK format
        {0x03, 0x01, 0x35},                          // format read back
        {0x03, 0x02, 0x34, 0x00},                    // raw format
        {0x03, 0x02, 0x34, 0x03},                    // another format
        {0x05, 0x01, 0x00},                          // set-feature report
        {0x03, 0x01, 0x7e},                          // unknown command
        {0x04, 0x01, 0x44},                          // not a command report
    };
    for (const sim::ControllerSpec& profile :
         {sim::UsbMultiTouch(), sim::UsbPen(), sim::UsbPcap6000(), ShortNames(), BootFirmware()}) {
        Recording rec = FromSpec(profile);
        sim::SimProtocol controller(profile);
        ReplayAnswerer replayed;
        for (const Bytes& c : commands) {
            std::vector<Bytes> want;
            for (const sim::Output& o : controller.Feed(c))
                want.push_back(o.bytes);
            EXPECT_EQ(ReplayAnswer(rec, replayed, c.data(), c.size()), want)
                << profile.name << ", command " << int(c.size() > 2 ? c[2] : 0);
        }
        EXPECT_TRUE(replayed.sawFeature) << profile.name;
        EXPECT_TRUE(replayed.sawRclkFormat) << profile.name;
    }
}

TEST(ReplayAnswer, TellsWhetherTheDescriptorDeclaresTheSetFeatureReport) {
    struct Case {
        const char* what;
        Bytes descriptor;
        bool declares;
    };
    sim::ControllerSpec with = sim::UsbPen();
    sim::ControllerSpec without = sim::UsbMultiTouch();
    without.reports = sim::StandardUsbReports(false);
    const Case cases[] = {
        {"standard reports with set-feature", sim::BuildDescriptor(with), true},
        {"standard reports without it", sim::BuildDescriptor(without), false},
        {"0x05 as a data byte of another item", {0x05, 0x05, 0x09, 0x05, 0x85, 0x04, 0xc0}, false},
        {"report ID item at the end", {0x06, 0x00, 0xff, 0x85, 0x05}, true},
        {"cut item", {0x85}, false},
        {"long item skipped", {0xfe, 0x02, 0x10, 0x85, 0x05, 0x85, 0x05}, true},
        {"long item hiding the bytes", {0xfe, 0x02, 0x10, 0x85, 0x05}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescriptorDeclaresReport(c.descriptor, 0x05), c.declares) << c.what;
}

}  // namespace

namespace {

// A recording is refused before anything is played when a report carries a
// report ID its descriptor does not declare: the kernel would drop it.
TEST(ReplayReportIds, TheFirstReportOfAnUndeclaredIdIsNamed) {
    struct Case {
        const char* name;
        Bytes descriptor;
        std::vector<Bytes> reports;
        int id;
        size_t index;
    } cases[] = {
        {"every ID declared", {0x05, 0x0d, 0x85, 0x01, 0x85, 0x03}, {{0x01, 0x00}, {0x03, 0x00}}, -1, 0},
        {"the second report's ID is not",
         {0x05, 0x0d, 0x85, 0x01},
         {{0x01, 0x00}, {0x02, 0x00}, {0x04}},
         2,
         1},
        {"no IDs at all: the first byte is data", {0x05, 0x0d, 0x09, 0x04}, {{0x07, 0x00}}, -1, 0},
        {"an empty report", {0x85, 0x01}, {{}, {0x01}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording rec;
        rec.descriptor = c.descriptor;
        for (const Bytes& b : c.reports) {
            RecordedReport r;
            r.bytes = b;
            rec.reports.push_back(r);
        }
        size_t index = 99;
        EXPECT_EQ(c.id, UndeclaredReportId(rec, &index));
        if (c.id >= 0) {
            EXPECT_EQ(c.index, index);
        }
    }
}

}  // namespace
