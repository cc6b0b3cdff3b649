// A simulated controller on the far side of a pty whose slave appears at a
// logical port path (/dev/ttyS4, /dev/serio_raw0) under the test root, served
// on its own thread; and the uinput nodes handed out through the platform
// seam as socket pairs, so that a test reads each event frame the daemon
// writes. For test programs that link the simulator (tests/sim).
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"

class SimulatedSerialPort {
public:
    SimulatedSerialPort(const sim::ControllerSpec& profile, const std::string& logical) : m_Logical(logical) {
        if (openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr) != 0)
            return;
        if (profile.link == sim::Link::Ps2) {
            // A serio node is no tty: a raw line stands in for it. The
            // daemon sets no line on a PS/2 port, so the test holds the
            // slave open to keep this setting for the daemon's opens.
            struct termios raw;
            tcgetattr(m_Slave, &raw);
            cfmakeraw(&raw);
            tcsetattr(m_Slave, TCSANOW, &raw);
        }
        fakeroot::Remove(logical);
        if (symlink(ttyname(m_Slave), fakeroot::Host(logical).c_str()) != 0)
            return;
        m_Carrier.reset(new sim::SerialCarrier(profile, m_Master));
        m_Serving = true;
        m_Server = std::thread([this] {
            while (m_Serving.load())
                if (m_Carrier->Pump(20) < 0)
                    break;
        });
    }
    ~SimulatedSerialPort() {
        Stop();
        fakeroot::Remove(m_Logical);
        for (int fd : {m_Slave, m_Master})
            if (fd >= 0)
                close(fd);
    }
    SimulatedSerialPort(const SimulatedSerialPort&) = delete;
    SimulatedSerialPort& operator=(const SimulatedSerialPort&) = delete;

    bool Ok() const { return m_Carrier != nullptr; }
    // Bytes as the controller sends them, now.
    bool Send(const sim::Bytes& bytes) { return m_Carrier && m_Carrier->Send(bytes) == 0; }
    // Ends the serving thread; afterwards the controller's record may be read.
    void Stop() {
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
    }
    const sim::SimProtocol& Protocol() const { return m_Carrier->Protocol(); }
    // The controller's side goes away, as a disconnected serio port does:
    // the daemon's end of the line reports a hang-up, and the node is gone.
    void HangUp() {
        Stop();
        fakeroot::Remove(m_Logical);
        if (m_Master >= 0)
            close(m_Master);
        m_Master = -1;
    }

private:
    std::string m_Logical;
    int m_Master = -1;
    int m_Slave = -1;
    std::unique_ptr<sim::Carrier> m_Carrier;
    std::thread m_Server;
    std::atomic<bool> m_Serving{false};
};

// Hands out a socket pair for every open of the uinput node and answers its
// requests; the test reads the frames written to the n-th node opened (the
// touch device is created first, then the pen). One at a time.
class UinputCapture {
public:
    explicit UinputCapture(const char* uinputPath) : m_Path(uinputPath) {
        s_Active = this;
        plat::SetOpenHandler(&UinputCapture::OnOpen);
        plat::SetIoctlHandler(&UinputCapture::OnIoctl);
    }
    ~UinputCapture() {
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        s_Active = nullptr;
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const Node& node : m_Nodes)
            close(node.reader);  // the daemon closes its own ends
    }
    UinputCapture(const UinputCapture&) = delete;
    UinputCapture& operator=(const UinputCapture&) = delete;

    // How many uinput nodes the daemon opened so far.
    size_t Opened() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Nodes.size();
    }
    // The next frame (one write of input events) on node n, waiting up to
    // timeoutMs; empty when none came. The setup record is passed over.
    std::vector<struct input_event> NextFrame(size_t n, int timeoutMs = 5000) {
        const int reader = Reader(n);
        if (reader < 0)
            return {};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            struct pollfd p = {reader, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            // Room for the setup record too: a shorter buffer would cut it
            // and pass it off as a frame.
            alignas(struct input_event) uint8_t message[sizeof(struct uinput_user_dev) + 4096];
            const ssize_t got = recv(reader, message, sizeof(message), MSG_DONTWAIT);
            if (got <= 0 || got == static_cast<ssize_t>(sizeof(struct uinput_user_dev)))
                continue;
            std::vector<struct input_event> frame(static_cast<size_t>(got) / sizeof(struct input_event));
            memcpy(frame.data(), message, frame.size() * sizeof(struct input_event));
            return frame;
        }
    }

private:
    struct Node {
        int daemon;
        int reader;
    };

    int Reader(size_t n) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return n < m_Nodes.size() ? m_Nodes[n].reader : -1;
    }

    static int OnOpen(const char* logical, int, mode_t, int* result) {
        UinputCapture* self = s_Active;
        if (self == nullptr || self->m_Path != logical)
            return 0;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            *result = -1;
            return 1;
        }
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        self->m_Nodes.push_back({pair[0], pair[1]});
        *result = pair[0];
        return 1;
    }

    static int OnIoctl(int fd, unsigned long request, void*, int* result) {
        UinputCapture* self = s_Active;
        if (self == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        for (const Node& node : self->m_Nodes) {
            if (node.daemon == fd) {
                // No system name to read back; everything else succeeds.
                *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;
                return 1;
            }
        }
        return 0;
    }

    static inline UinputCapture* s_Active = nullptr;
    std::string m_Path;
    std::mutex m_Mutex;
    std::vector<Node> m_Nodes;
};
