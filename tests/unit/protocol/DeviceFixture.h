// A device object wired to a scripted controller on a socket pair, for the
// commands that run on the device's own fields. The object is built on a port
// path that does not open, so no device thread starts; the fixture then hands
// it the socket as its port and the start values that setup would give it.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedController.h"
#include "base/EnvironmentValues.h"
#include "config/GlobalSettings.h"
#include "device/DeviceObject.h"
#include "protocol/Handshake.h"

// Answers commands by their first bytes; each rule may lose its first answers.
class CommandController {
public:
    struct Rule {
        Bytes match;                 // prefix of the command (pad bytes removed)
        std::vector<Bytes> answers;  // one write each
        int lose = 0;                // answers lost before the first one is sent
    };

    CommandController(int fd, bool serial) : m_Fd(fd), m_Serial(serial) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~CommandController() {
        m_Stop = true;
        m_Thread.join();
    }
    void Add(const Rule& rule) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Rules.push_back(rule);
    }
    std::vector<Bytes> Commands() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Commands;
    }
    std::vector<Bytes> Writes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Writes;
    }
    // Waits (up to 10 s) until count writes have arrived.
    bool WaitForWrites(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_Writes.size() >= count; });
    }

private:
    void Run() {
        Bytes pending;
        while (!m_Stop) {
            struct pollfd pfd = {m_Fd, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = read(m_Fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            Bytes chunk(buf, buf + n);
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Writes.push_back(chunk);
            }
            m_Arrived.notify_all();
            if (!m_Serial)
                pending.clear();  // one report per write
            pending.insert(pending.end(), chunk.begin(), chunk.end());
            while (!pending.empty() && pending[0] == 0)
                pending.erase(pending.begin());
            if (pending.size() >= 2 && pending.size() >= size_t(pending[1]) + 2) {
                Bytes command(pending.begin(), pending.begin() + pending[1] + 2);
                pending.clear();
                Answer(command);
            }
        }
    }
    void Answer(const Bytes& command) {
        std::vector<Bytes> answers;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Commands.push_back(command);
            for (Rule& r : m_Rules) {
                if (command.size() < r.match.size() ||
                    !std::equal(r.match.begin(), r.match.end(), command.begin()))
                    continue;
                if (r.lose > 0) {
                    --r.lose;
                    return;
                }
                answers = r.answers;
                break;
            }
        }
        for (const Bytes& a : answers)
            (void)!write(m_Fd, a.data(), a.size());
    }

    int m_Fd;
    bool m_Serial;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Arrived;
    std::vector<Rule> m_Rules;
    std::vector<Bytes> m_Commands;
    std::vector<Bytes> m_Writes;
};

// A USB text answer as the controller spreads it: a first report announcing
// the text's size, then continuation reports of up to three bytes.
inline std::vector<Bytes> UsbTextAnswer(uint8_t cmd, const std::string& text) {
    std::vector<Bytes> reports;
    const size_t t = text.size();
    Bytes first = {0x03, 0x04, cmd, static_cast<uint8_t>(t), 0, 0};
    size_t at = 0;
    for (int i = 0; i < 2 && at < t; ++i)
        first[4 + i] = static_cast<uint8_t>(text[at++]);
    reports.push_back(first);
    while (at < t) {
        Bytes next = {0x03, 0x01, 0x00};
        while (next.size() < 6 && at < t) {
            next.push_back(static_cast<uint8_t>(text[at++]));
            ++next[1];
        }
        reports.push_back(next);
    }
    return reports;
}

class DeviceFixture {
public:
    explicit DeviceFixture(uint8_t iface) {
        memset(&m_Settings, 0, sizeof m_Settings);
        m_Settings.DefaultIAPType = 0;
        m_Device.reset(new CDeviceObject("/dev/mirvak-no-such-port", m_Settings, 0));
        CDeviceObject& d = *m_Device;
        d.m_Port.DevInterface = iface;
        d.m_Port.Merge.CmdHeader = iface == DEV_USB ? 0x03 : 0x0A;
        d.m_Port.Port_fd = m_Port.daemon;
        d.m_Port.BaudRate = 19200;
        d.m_Tool.fdPipeIn = d.m_Tool.fdPipeOut = -1;
        d.m_Report.Uinput.fdUinput = d.m_Report.Uinput.fdUinputPen = -1;
        d.m_Series = SERIES_UNKNOWN;
        d.m_Identity.IAPType = 0;
        d.m_Port.Handshake.SignalCount = d.m_Port.Handshake.WaitCount = 0;
        d.m_Port.Hooks.SigHookCmd = d.m_Port.Hooks.SigHookSub = d.m_Port.Hooks.SelfHookCmd =
            d.m_Port.Hooks.SelfHookSub = 0;
        d.m_Tool.bReportToTool = 0;
        d.m_SerialRx.bRxCmdPacket = d.m_SerialRx.bRxPointPacket = d.m_SerialRx.RxCmdLen =
            d.m_SerialRx.RxPointLen = d.m_SerialRx.RxCount = 0;
        memset(&d.DevParam, 0, sizeof d.DevParam);
        for (int i = 0; i < kVKeyCount; ++i)
            d.DevParam.VKeyTable[i] = -1;
        m_Controller.reset(new CommandController(m_Port.controller, iface != DEV_USB));
        m_SavedShift = CmdShiftLength;
    }
    ~DeviceFixture() {
        StopReceiveLoop();
        m_Controller.reset();
        CmdShiftLength = m_SavedShift;
        m_Device->m_Port.Port_fd = -1;
    }
    CDeviceObject& Device() { return *m_Device; }
    CommandController& Controller() { return *m_Controller; }
    GlobalSettings& Settings() { return m_Settings; }

    // Stands in for the receive loop: reads and dispatches whatever arrives.
    void StartReceiveLoop() {
        m_LoopStop = false;
        m_Loop = std::thread([this] {
            while (!m_LoopStop) {
                struct pollfd pfd = {m_Device->m_Port.Port_fd, POLLIN, 0};
                if (poll(&pfd, 1, 10) > 0)
                    m_Device->ReadPortData();
            }
        });
    }
    void StopReceiveLoop() {
        m_LoopStop = true;
        if (m_Loop.joinable())
            m_Loop.join();
    }

private:
    GlobalSettings m_Settings;
    PortPair m_Port;
    std::unique_ptr<CDeviceObject> m_Device;
    std::unique_ptr<CommandController> m_Controller;
    std::thread m_Loop;
    std::atomic<bool> m_LoopStop{true};
    int32_t m_SavedShift = 0;
};
