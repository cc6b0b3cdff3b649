// A tiny controller on the far end of a pty, enough for discovery: it answers
// the check-device challenge only while the line runs at its rate, and the
// IAP-type query as application or boot firmware, and the loopback command
// at its rate; it records every byte it hears. It keeps the slave side
// open itself so the line settings survive the daemon's closes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedSerialController {
public:
    struct Behaviour {
        int rate = 9600;               // line rate at which it hears the port (0: any)
        bool answersChallenge = true;  // false: silent to the check-device command
        bool bootFirmware = false;     // its answer to the IAP-type query
        bool answersIapQuery = true;
        bool ps2 = false;  // PS/2 framing: one 0xFA acknowledge before an answer
    };

    explicit ScriptedSerialController(const Behaviour& behaviour) : m_Behaviour(behaviour) {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0)
            return;
        const char* name = ptsname(m_Master);
        if (name == nullptr)
            return;
        m_SlavePath = name;
        m_Slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (behaviour.ps2 && m_Slave >= 0) {
            // A serio node is no tty; a raw line stands in for it.
            struct termios raw;
            tcgetattr(m_Slave, &raw);
            cfmakeraw(&raw);
            tcsetattr(m_Slave, TCSANOW, &raw);
        }
        m_Thread = std::thread([this] { Run(); });
    }
    ~ScriptedSerialController() {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Slave >= 0)
            close(m_Slave);
        if (m_Master >= 0)
            close(m_Master);
    }
    ScriptedSerialController(const ScriptedSerialController&) = delete;
    ScriptedSerialController& operator=(const ScriptedSerialController&) = delete;

    bool Ok() const { return m_Slave >= 0; }
    const std::string& SlavePath() const { return m_SlavePath; }
    int SlaveFd() const { return m_Slave; }
    // Check-device commands and IAP-type queries that reached it (at any rate).
    int Challenges() const { return m_Challenges; }
    int Queries() const { return m_Queries; }
    int AnsweredChallenges() const { return m_Answered; }
    int Loopbacks() const { return m_Loopbacks; }
    // Every byte the port wrote to it so far.
    std::vector<uint8_t> Heard() const {
        std::lock_guard<std::mutex> lock(m_HeardMutex);
        return m_Heard;
    }
    // Waits up to timeoutMs for at least count bytes; true when they came.
    bool WaitHeard(size_t count, int timeoutMs = 5000) const {
        std::unique_lock<std::mutex> lock(m_HeardMutex);
        return m_HeardChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return m_Heard.size() >= count; });
    }
    // Sends bytes to the port, as the controller would.
    bool Send(const std::vector<uint8_t>& bytes) {
        return write(m_Master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // The controllers' own challenge transforms.
    static void ExpectedAnswer(uint8_t variant, const uint8_t c[4], uint8_t a[4]) {
        static const uint8_t k[8] = {0x3A, 0x91, 0x5C, 0xE7, 0x28, 0xB4, 0x6F, 0xD3};
        if (variant == 0x31) {
            for (int i = 0; i < 4; ++i)
                a[i] = static_cast<uint8_t>(c[i] ^ k[(c[i] + i) & 7]);
            return;
        }
        uint8_t s = static_cast<uint8_t>(c[0] + c[1] + c[2] + c[3]);
        for (int i = 0; i < 4; ++i)
            a[i] = static_cast<uint8_t>((c[i] ^ s) + c[(i + 1) & 3] + c[(i + 2) & 3]);
    }

private:
    static speed_t SpeedOf(int rate) {
        switch (rate) {
            case 9600:
                return B9600;
            case 19200:
                return B19200;
            case 38400:
                return B38400;
            case 57600:
                return B57600;
            case 115200:
                return B115200;
            default:
                return B0;
        }
    }

    bool HearsLine() const {
        if (m_Behaviour.rate == 0)
            return true;
        struct termios line;
        if (tcgetattr(m_Master, &line) != 0)
            return false;
        return cfgetospeed(&line) == SpeedOf(m_Behaviour.rate);
    }

    void Answer(const std::vector<uint8_t>& packet) {
        std::vector<uint8_t> out;
        if (m_Behaviour.ps2)
            out.push_back(0xFA);
        if (packet.size() == 7 && packet[1] == 0x05 && (packet[2] == 0x31 || packet[2] == 0x32)) {
            ++m_Challenges;
            if (!m_Behaviour.answersChallenge || !HearsLine())
                return;
            uint8_t a[4];
            ExpectedAnswer(packet[2], &packet[3], a);
            out.insert(out.end(), {0x0A, 0x05, 0x31, a[0], a[1], a[2], a[3]});
            ++m_Answered;
        } else if (packet.size() == 4 && packet[1] == 0x02 && packet[2] == 0x39) {
            ++m_Queries;
            if (!m_Behaviour.answersIapQuery || !HearsLine())
                return;
            // [hdr][04]['9'][04][boot flag][00]
            uint8_t boot = m_Behaviour.bootFirmware ? 0x01 : 0x00;
            out.insert(out.end(), {0x0A, 0x04, 0x39, 0x04, boot, 0x00});
        } else if (packet.size() == 3 && packet[1] == 0x01 && packet[2] == 0x41) {
            ++m_Loopbacks;
            if (!HearsLine())
                return;
            out.insert(out.end(), {0x0A, 0x01, 0x41});
        } else {
            return;
        }
        (void)!write(m_Master, out.data(), out.size());
    }

    void Feed(uint8_t byte) {
        {
            std::lock_guard<std::mutex> lock(m_HeardMutex);
            m_Heard.push_back(byte);
        }
        m_HeardChanged.notify_all();
        if (m_Packet.empty()) {
            if (byte == 0x0A)
                m_Packet.push_back(byte);
            return;
        }
        m_Packet.push_back(byte);
        if (m_Packet.size() >= 2 && m_Packet.size() == static_cast<size_t>(m_Packet[1]) + 2) {
            Answer(m_Packet);
            m_Packet.clear();
        } else if (m_Packet.size() >= 2 && m_Packet[1] > 62) {
            m_Packet.clear();
        }
    }

    void Run() {
        while (!m_Stop) {
            struct pollfd fd = {m_Master, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN))
                continue;
            uint8_t chunk[256];
            ssize_t got = read(m_Master, chunk, sizeof(chunk));
            for (ssize_t i = 0; i < got; ++i)
                Feed(chunk[i]);
        }
    }

    Behaviour m_Behaviour;
    int m_Master = -1;
    int m_Slave = -1;
    std::string m_SlavePath;
    std::vector<uint8_t> m_Packet;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Challenges{0};
    std::atomic<int> m_Queries{0};
    std::atomic<int> m_Answered{0};
    std::atomic<int> m_Loopbacks{0};
    mutable std::mutex m_HeardMutex;
    std::vector<uint8_t> m_Heard;
    mutable std::condition_variable m_HeardChanged;
    std::thread m_Thread;
};
