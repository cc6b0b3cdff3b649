// The controllers the whole-device tests run against, described as data: the
// simulator's description of the controller, how the host is set to read it
// and what each one is expected to show. A test names the features it needs
// and runs on every profile that has them. For test programs that link the
// simulator (tests/sim).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "SimController.h"
#include "SimReports.h"
#include "protocol/Series.h"

namespace profiles {

enum Feature : uint32_t {
    kUsb = 1u << 0,
    kRs232 = 1u << 1,
    kPs2 = 1u << 2,
    // Its thread goes on into the receive loop and serves its reports.
    kServed = 1u << 3,
    // Its point reports become frames on the virtual touch device.
    kTouch = 1u << 4,
    kBootFirmware = 1u << 5,
    kUnverified = 1u << 6,
    // The coordinate stages run on its touches in the stage tests.
    kStages = 1u << 7,
    // Its setup sends it the format command '4' with format 1 (series 0 to
    // 2), which it answers.
    kSetsFormat = 1u << 8,
};

// How a controller's touches travel: the builder of one frame's reports.
enum class Form {
    None,        // it sends no touches the host would read
    Parallel,    // USB report 0x06, five slots a packet
    Wide,        // USB report 0x17, four slots a packet
    TwoContact,  // USB report 0x04, two slots
    Serial5,     // serial point packet of five bytes
    Serial6,     // serial point packet of six bytes, the contact letter last
};

struct Profile {
    std::string name;  // the test name's suffix
    sim::ControllerSpec controller;
    uint32_t features = 0;
    Form form = Form::None;
    // The global SkipFirstByte setting (the pad byte, if any, is the
    // controller's: controller.padByte).
    uint8_t skipFirstByte = 0;
    int baudRate = 9600;  // the global line rate (serial links)
    // Recorded expectations: the touch gesture's stream in
    // tests/unit/report/streams/, the commands the controller receives
    // during setup (see Commands() of the fixture) and the settings file the
    // first start writes, in tests/unit/profiles/files/.
    std::string touchStream;
    std::string commands;
    std::string settingsFile;

    bool Has(uint32_t wanted) const { return (features & wanted) == wanted; }
};

inline void PrintTo(const Profile& p, std::ostream* out) {
    *out << p.name;
}

// A controller whose series sends the two-contact form on report 0x04, on
// a 12-bit range (its form shifts by one less than the mouse form does).
inline sim::ControllerSpec Krt2900() {
    sim::ControllerSpec controller = sim::UsbMultiTouch();
    controller.name = "usb-krt2900";
    controller.typeName = "KRT";
    controller.modelName = "KRT290D";
    controller.series = SERIES_KRT_2900_B62NX;
    for (sim::ReportForm& report : controller.reports)
        if (report.id == 0x04)
            report.logicalMax = 4095;
    return controller;
}

// A controller of series 2, which takes the format command in its setup
// and whose RCLK report id comes from its EEPROM.
inline sim::ControllerSpec Covalt(sim::ControllerSpec controller) {
    controller.name += "-covalt";
    controller.typeName = "COV-88";
    controller.modelName = "Q7315";
    controller.fwVersion = "1.05";
    controller.series = SERIES_COVALT;
    return controller;
}

inline sim::ControllerSpec Padded(sim::ControllerSpec controller, uint8_t pad) {
    controller.padByte = pad;
    return controller;
}

inline sim::ControllerSpec BootFirmware(sim::ControllerSpec controller) {
    controller.iapType = 2;
    return controller;
}

inline sim::ControllerSpec FailsVerification(sim::ControllerSpec controller) {
    controller.verify = sim::VerifyMode::WrongBytes;
    return controller;
}

// The commands setup sends, as the fixture formats them: the IAP type, the
// identity texts, then for USB application firmware the RCLK read and
// switch-off or the set-feature report, for serial the check-device
// challenge (series 3 from firmware 1.12).
constexpr const char* kUsbIdentity = "03 02 39 02|03 01 46|03 01 44|03 01 45|03 01 46";
inline std::string UsbRclkOff() {
    return std::string(kUsbIdentity) + "|03 04 35 07 FF 00|03 04 34 07 01 32";
}
inline std::string UsbSetFeature() {
    return std::string(kUsbIdentity) + "|05 02 00";
}
constexpr const char* kUsbBootSetup = "03 02 39 02";
// Series 2 on USB: the RCLK report id from EEPROM word 0x39, then format 1.
inline std::string UsbCovaltSetup() {
    return std::string(kUsbIdentity) + "|03 02 43 39|03 04 34 07 05 00|03 02 34 01";
}
constexpr const char* kSerialSetup = "0A 02 39 02|0A 01 46|0A 01 44|0A 01 45|0A 01 46|0A 05 3? ..";

inline const std::vector<Profile>& All() {
    static const std::vector<Profile> all = [] {
        const uint32_t usbTouch = kUsb | kServed | kTouch;
        const sim::ControllerSpec pcap4610 = sim::UsbMultiTouch();
        std::vector<Profile> p = {
            {"UsbPcap4610Parallel", pcap4610, usbTouch, Form::Parallel, 0, 9600, "two_fingers_frames.events",
             UsbRclkOff(), "generated.ini"},
            {"UsbPcap4610Wide", pcap4610, usbTouch | kStages, Form::Wide, 0, 9600,
             "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            // A zero pad byte is taken off whatever the setting says; with
            // the setting, any first byte is.
            {"UsbPcap4610WidePadByte", Padded(pcap4610, 0x00), usbTouch, Form::Wide, 0, 9600,
             "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            {"UsbPcap4610WideSkipFirstByte", Padded(pcap4610, 0x5A), usbTouch, Form::Wide, 1, 9600,
             "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            {"UsbPcap4610ParallelSkipFirstBytePadByte", Padded(pcap4610, 0x00), usbTouch, Form::Parallel, 1,
             9600, "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            {"UsbKrt2900TwoContact", Krt2900(), usbTouch, Form::TwoContact, 0, 9600,
             "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            {"UsbKrt2900TwoContactPadByte", Padded(Krt2900(), 0x00), usbTouch, Form::TwoContact, 0, 9600,
             "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            {"UsbPcap6000Wide", sim::UsbPcap6000(), usbTouch, Form::Wide, 0, 9600,
             "two_fingers_frames.events", UsbRclkOff(), "generated.ini"},
            {"UsbPcap2875Parallel", sim::UsbPen(), usbTouch, Form::Parallel, 0, 9600,
             "two_fingers_frames.events", UsbSetFeature(), "generated.ini"},
            {"UsbBootFirmware", BootFirmware(sim::UsbPen()), kUsb | kServed | kBootFirmware, Form::None, 0,
             9600, "", kUsbBootSetup, "generated.ini"},
        };
        for (int rate : {9600, 19200, 38400, 57600, 115200}) {
            const std::string name = std::to_string(rate);
            p.push_back({"Rs232At" + name, sim::Rs232Controller(rate),
                         kRs232 | kServed | kTouch | (rate == 9600 ? uint32_t(kStages) : 0u),
                         rate == 9600 ? Form::Serial5 : Form::Serial6, 0, rate, "serial_one_finger.events",
                         kSerialSetup, "generated_" + name + ".ini"});
        }
        // A wrong answer is asked again, twice.
        p.push_back({"Rs232Unverified", FailsVerification(sim::Rs232Controller(9600)), kRs232 | kUnverified,
                     Form::None, 0, 9600, "", std::string(kSerialSetup) + "|0A 05 3? ..|0A 05 3? ..",
                     "generated_9600.ini"});
        p.push_back({"UsbCovaltSeries2", Covalt(sim::UsbMultiTouch()), kUsb | kServed | kSetsFormat,
                     Form::None, 0, 9600, "", UsbCovaltSetup(), "generated.ini"});
        p.push_back({"Rs232CovaltSeries2", Covalt(sim::Rs232Controller(9600)), kRs232 | kServed | kSetsFormat,
                     Form::None, 0, 9600, "", "0A 02 39 02|0A 01 46|0A 01 44|0A 01 45|0A 01 46|0A 02 34 01",
                     "generated_9600.ini"});
        p.push_back({"Ps2Acknowledging", sim::Ps2Controller(), kPs2 | kServed | kTouch, Form::Serial5, 0,
                     9600, "serial_one_finger.events", kSerialSetup, "generated.ini"});
        return p;
    }();
    return all;
}

// The profiles that have every wanted feature.
inline std::vector<Profile> With(uint32_t wanted) {
    std::vector<Profile> chosen;
    for (const Profile& p : All())
        if (p.Has(wanted))
            chosen.push_back(p);
    return chosen;
}

inline std::string Name(const ::testing::TestParamInfo<Profile>& info) {
    return info.param.name;
}

// The reports of one frame of contacts in a profile's form.
inline std::vector<sim::Bytes> FrameReports(const Profile& p, const std::vector<sim::Contact>& contacts) {
    switch (p.form) {
        case Form::Parallel:
            return sim::ParallelFrame(contacts, sim::LogicalMax(p.controller, 0x06));
        case Form::Wide:
            return sim::WideFrame(contacts, sim::LogicalMax(p.controller, 0x17));
        case Form::TwoContact:
            return {sim::TwoContactReport(contacts, sim::LogicalMax(p.controller, 0x04))};
        case Form::Serial5:
        case Form::Serial6: {
            std::vector<sim::Bytes> packets;
            for (const sim::Contact& c : contacts)
                packets.push_back(sim::SerialPoint(c, p.form == Form::Serial6));
            return packets;
        }
        case Form::None:
            break;
    }
    return {};
}

}  // namespace profiles
