// A controller on the far end of a socket pair for the verification and
// direct-read tests: it collects what the daemon writes (one datagram per
// write) and answers a complete command as its script says.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/Verification.h"

using Bytes = std::vector<uint8_t>;

// A connected pair of sequenced-packet sockets: every write arrives as one
// read, like a hidraw report or a single byte on a serial line.
struct PortPair {
    int daemon = -1;
    int controller = -1;
    PortPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds) == 0) {
            daemon = fds[0];
            controller = fds[1];
        }
    }
    ~PortPair() {
        if (daemon >= 0)
            close(daemon);
        if (controller >= 0)
            close(controller);
    }
    // Queues chunks for the daemon's next reads.
    void Queue(const Bytes& chunk) const { (void)!write(controller, chunk.data(), chunk.size()); }
    // Everything the daemon wrote so far, one entry per write.
    std::vector<Bytes> Writes() const {
        std::vector<Bytes> out;
        uint8_t buf[256];
        ssize_t n;
        while ((n = read(controller, buf, sizeof buf)) > 0)
            out.emplace_back(buf, buf + n);
        return out;
    }
};

class ScriptedController {
public:
    enum class Challenge { Right, WrongBytes, WrongVariant, Silent };
    struct Script {
        uint8_t header = 0x0A;
        Challenge challenge = Challenge::Right;
        bool answersIap = true;
        bool bootFirmware = false;
    };

    ScriptedController(int fd, const Script& script) : m_Fd(fd), m_Script(script) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~ScriptedController() {
        m_Stop = true;
        m_Thread.join();
    }
    // The commands it recognised (zero pad bytes removed), and the number of
    // writes that carried them.
    std::vector<Bytes> Commands() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Commands;
    }
    int Writes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Writes;
    }

private:
    void Run() {
        Bytes pending;
        while (!m_Stop) {
            struct pollfd pfd = {m_Fd, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = read(m_Fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                ++m_Writes;
            }
            pending.insert(pending.end(), buf, buf + n);
            Consume(pending);
        }
    }
    void Consume(Bytes& pending) {
        while (!pending.empty() && pending[0] == 0)
            pending.erase(pending.begin());
        if (pending.size() < 2 || pending.size() < static_cast<size_t>(pending[1]) + 2u)
            return;
        Bytes command(pending.begin(), pending.begin() + pending[1] + 2);
        pending.erase(pending.begin(), pending.begin() + pending[1] + 2);
        while (!pending.empty() && pending[0] == 0)
            pending.erase(pending.begin());
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Commands.push_back(command);
        }
        Answer(command);
    }
    void Answer(const Bytes& c) {
        const uint8_t h = m_Script.header;
        if (c.size() == 7 && c[1] == 0x05 && m_Script.challenge != Challenge::Silent) {
            uint8_t expected[4];
            FirmwareAnswer(c[2], &c[3], expected);
            Bytes answer = {h, 0x05, 0x31, expected[0], expected[1], expected[2], expected[3]};
            if (m_Script.challenge == Challenge::WrongBytes)
                answer[4] ^= 0x55;
            if (m_Script.challenge == Challenge::WrongVariant)
                answer[2] = 0x32;
            Send(answer);
        } else if (c.size() == 4 && c[2] == 0x39 && m_Script.answersIap) {
            const uint8_t boot = m_Script.bootFirmware ? 1 : 0;
            if (h == 0x03)  // a short USB answer announces its two payload bytes
                Send({h, 0x04, 0x39, 0x02, 0x00, boot});
            else
                Send({h, 0x04, 0x39, 0x00, boot, 0x00});
        }
    }
    // The firmware's side of the challenge, chosen by the variant byte.
    static void FirmwareAnswer(uint8_t variant, const uint8_t* c, uint8_t* a) {
        static const uint8_t k[8] = {0x3A, 0x91, 0x5C, 0xE7, 0x28, 0xB4, 0x6F, 0xD3};
        if (variant == 0x31) {
            for (int i = 0; i < 4; ++i)
                a[i] = static_cast<uint8_t>(c[i] ^ k[(c[i] + i) & 7]);
            return;
        }
        const uint8_t s = static_cast<uint8_t>(c[0] + c[1] + c[2] + c[3]);
        for (int i = 0; i < 4; ++i)
            a[i] = static_cast<uint8_t>((c[i] ^ s) + c[(i + 1) & 3] + c[(i + 2) & 3]);
    }
    void Send(const Bytes& b) { (void)!write(m_Fd, b.data(), b.size()); }

    int m_Fd;
    Script m_Script;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::vector<Bytes> m_Commands;
    int m_Writes = 0;
};
