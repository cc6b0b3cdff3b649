// The whole report path through a real device object, driven by bytes: a
// controller of one of the profiles is attached (USB over a socket pair,
// RS-232 and PS/2 over a pty) and brought into service; the bytes pick a
// sequence of well-formed frames of its form, mutated ones and random
// reports, which it sends; then it is unplugged, its contacts are released
// and the object is deleted, as the manager does on removal. Every write to
// both virtual devices, from their creation to their close, is checked
// (common/EventCheck.h), and nothing may be down once they closed.
//
// Used by a seeded test over every profile and by a libFuzzer target; the
// result is the first fault found, "" for none. For test programs that link
// the simulator (tests/sim).
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ControllerProfiles.h"
#include "common/EventCheck.h"
#include "common/WholeDevice.h"
#include "daemon/Signals.h"

namespace reportpath {

// Hands out the driving bytes one at a time, zero once they ran out.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Left() const { return m_At < m_Size; }
    uint8_t Next() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    int Coordinate() { return ((Next() << 8) | Next()) % 4096; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

constexpr int kMaxReports = 96;

class Driver : public whole::WholeDeviceTest {
public:
    void TestBody() override {}

    // Runs one sequence on profile; "" when every write was as it must be.
    std::string Run(const profiles::Profile& profile, const uint8_t* data, size_t size) {
        SetUp();
        if (::testing::Test::HasFatalFailure())
            return "the fixture did not come up";
        struct sigaction pnp = {}, saved = {};
        pnp.sa_handler = PnPSignalHandler;  // the receive loop's call for a check at the end of the data
        sigaction(SIGUSR2, &pnp, &saved);
        LogCapture::Clear();
        m_Fault.clear();
        m_Seen.clear();
        m_Declared.clear();
        m_Released = false;
        Attach(profile);
        if (!m_Device)
            Fail("the device object was not made");
        const bool served = m_Fault.empty() && WaitForLog("Setup Done", whole::kSetupBoundMs) &&
                            (!profile.Has(profiles::kServed) || WaitForLog("Entering DevRxLoop"));
        if (m_Fault.empty() && !served)
            Fail("setup did not end");
        if (m_Fault.empty())
            Drive(profile, Bytes(data, size));
        if (m_Fault.empty())
            Remove(profile);
        TearDown();
        sigaction(SIGUSR2, &saved, nullptr);
        return m_Fault;
    }

private:
    void Fail(const std::string& fault) {
        if (m_Fault.empty())
            m_Fault = fault;
    }

    void Drive(const profiles::Profile& profile, Bytes in) {
        for (int sent = 0; in.Left() && sent < kMaxReports && m_Fault.empty();) {
            for (const sim::Bytes& report : NextReports(profile, in)) {
                SendQuietly(report);
                ++sent;
            }
            Check(0);
        }
    }

    // One step: a frame of the profile's form, one of its reports mutated,
    // or a report of random bytes.
    static std::vector<sim::Bytes> NextReports(const profiles::Profile& profile, Bytes& in) {
        const uint8_t kind = in.Next() % 4;
        std::vector<sim::Bytes> frame;
        if (kind < 3) {
            std::vector<sim::Contact> contacts(in.Next() % 6);
            for (sim::Contact& c : contacts) {
                c.id = in.Next() % 12;
                c.down = (in.Next() & 1) != 0;
                c.x = in.Coordinate();
                c.y = in.Coordinate();
            }
            frame = profiles::FrameReports(profile, contacts);
        }
        if (kind == 2 && !frame.empty()) {
            sim::Bytes report = frame[in.Next() % frame.size()];
            for (int n = in.Next() % 4; n >= 0; --n)
                report[in.Next() % report.size()] = in.Next();
            if (in.Next() & 1)
                report.resize(1 + in.Next() % (report.size() + 8), in.Next());
            return {report};
        }
        if (kind < 2 && !frame.empty())
            return frame;
        sim::Bytes random(1 + in.Next() % 64);
        for (uint8_t& byte : random)
            byte = in.Next();
        return {random};
    }

    // A report the link did not take (a full line) is no fault of the daemon.
    void SendQuietly(const sim::Bytes& report) {
        std::lock_guard<std::mutex> lock(m_CarrierMutex);
        m_Carrier->Send(report);
    }

    // The removal: the controller goes, the receive loop ends at the end of
    // its data, then the contacts are released and the object deleted. The
    // nodes are read to their close. Whether the thread serves comes from the
    // profile, not from the log so far: a thread that has not entered its
    // loop yet still reads every report that waits on the port, and would
    // put contacts down after the release.
    void Remove(const profiles::Profile& profile) {
        const bool looping = profile.Has(profiles::kServed);
        Unplug();
        if (looping && !WaitForLog("Detect no data in port"))
            Fail("the receive loop did not see the controller go");
        Check(0);
        m_Device->ReleaseAllContacts();
        Check(0);
        m_Released = true;
        for (eventcheck::Seen& seen : m_Seen)
            seen.released = true;
        DeleteDevice();
        Check(whole::kBoundMs, true);
        for (size_t node = 0; node < m_Seen.size(); ++node) {
            const std::string down = m_Seen[node].StillDown();
            if (!down.empty())
                Fail("node " + std::to_string(node) + " after the release: " + down);
        }
    }

    // Reads what is on every node now (or, toEnd, until the daemon closed
    // each, within waitMs) and checks each write.
    void Check(int waitMs, bool toEnd = false) {
        for (size_t node = 0; node < Nodes(); ++node) {
            int fd;
            {
                std::lock_guard<std::mutex> lock(whole::TheSeam().mutex);
                fd = whole::TheSeam().readers[node];
            }
            if (m_Seen.size() <= node) {
                m_Seen.resize(node + 1);
                m_Declared.resize(node + 1);
            }
            ReadNode(node, fd, toEnd ? waitMs : 0, toEnd);
        }
    }

    void ReadNode(size_t node, int fd, int waitMs, bool toEnd) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left.count() > 0 ? int(left.count()) : 0) <= 0) {
                if (toEnd)
                    Fail("node " + std::to_string(node) + " stayed open after the object was deleted");
                return;
            }
            alignas(struct input_event) uint8_t message[sizeof(struct uinput_user_dev) + 8192];
            const ssize_t got = recv(fd, message, sizeof(message), MSG_DONTWAIT);
            if (got == 0)
                return;  // closed
            if (got < 0)
                continue;
            eventcheck::Declared& declared = m_Declared[node];
            if (size_t(got) == sizeof(struct uinput_user_dev)) {
                // The device record: what was declared is complete now.
                std::lock_guard<std::mutex> lock(whole::TheSeam().mutex);
                declared = whole::TheSeam().declared[node];
                declared.Record(message, size_t(got));
                continue;
            }
            if (!declared.haveRecord) {
                Fail("node " + std::to_string(node) + ": events before the device record");
                return;
            }
            const std::string fault = eventcheck::CheckWrite(declared, message, size_t(got), m_Seen[node]);
            if (!fault.empty()) {
                Fail("node " + std::to_string(node) + (m_Released ? " after the release: " : ": ") + fault);
                return;
            }
        }
    }

    std::string m_Fault;
    std::vector<eventcheck::Seen> m_Seen;
    std::vector<eventcheck::Declared> m_Declared;
    bool m_Released = false;
};

}  // namespace reportpath
