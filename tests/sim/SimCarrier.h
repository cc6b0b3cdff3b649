// Puts a SimProtocol on a real descriptor: a pty master or tty (serial byte
// stream), a SOCK_SEQPACKET socket (one USB report per read and write), or
// uhid (a virtual USB HID device the kernel turns into /dev/hidrawN). Each
// carrier is driven by Pump(), which waits at most the given time, answers
// what arrived and delivers held-back answers when they are due.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SimProtocol.h"

namespace sim {

int64_t NowMs();
// Line rate of a tty in bits per second (0 when it cannot be read).
int LineRate(int fd);

class Carrier {
public:
    enum class Kind { Serial, Packet, Uhid };

    Carrier(const ControllerSpec& profile, Kind kind) : m_Protocol(profile), m_Kind(kind) {}
    virtual ~Carrier();
    Carrier(const Carrier&) = delete;
    Carrier& operator=(const Carrier&) = delete;

    // Serves the host for up to timeoutMs (one wait); returns -1 when the
    // descriptor failed or closed, 0 otherwise.
    int Pump(int timeoutMs);
    // How long Pump(timeoutMs) would wait: less when a held-back answer is
    // due sooner. A caller that shares the carrier with other threads waits
    // this long on Fd() without its lock, then calls Pump(0) under it.
    int WaitMs(int timeoutMs) const;
    // Serves until predicate() holds or timeoutMs passed; true when it held.
    template <typename Pred>
    bool PumpUntil(Pred predicate, int timeoutMs) {
        int64_t end = NowMs() + timeoutMs;
        while (!predicate()) {
            int64_t left = end - NowMs();
            if (left <= 0)
                return false;
            if (Pump(int(left < 50 ? left : 50)) < 0)
                return predicate();
        }
        return true;
    }
    // Sends one report (USB) or packet bytes (serial) now.
    virtual int Send(const Bytes& b);

    SimProtocol& Protocol() { return m_Protocol; }
    int Fd() const { return m_Fd; }

protected:
    // Reads what the host wrote and feeds it to the protocol.
    virtual int ReadHost();
    void Deliver(const std::vector<Output>& outs);
    void FlushDue();

    SimProtocol m_Protocol;
    Kind m_Kind;
    int m_Fd = -1;
    int m_RateFd = -1;  // where the serial line's rate is read (may be m_Fd)
    struct Pending {
        int64_t due;
        Bytes bytes;
    };
    std::vector<Pending> m_Pending;
};

// Serial controller on an open tty or pty master. rateFd names the tty whose
// settings tell the line rate (-1: fd itself; on a pty the master shows the
// settings the host made on the slave).
class SerialCarrier : public Carrier {
public:
    SerialCarrier(const ControllerSpec& profile, int fd, int rateFd = -1);
};

// USB controller on a SOCK_SEQPACKET descriptor: each write of the host is
// one output report, each Send one input report.
class PacketCarrier : public Carrier {
public:
    PacketCarrier(const ControllerSpec& profile, int fd);
};

// USB controller on /dev/uhid. Create() makes the device (the kernel binds a
// HID driver and makes a hidraw node); Destroy() unplugs it.
class UhidCarrier : public Carrier {
public:
    explicit UhidCarrier(const ControllerSpec& profile) : Carrier(profile, Kind::Uhid) {}
    ~UhidCarrier() override;
    int Create(const char* uhidPath = "/dev/uhid");
    void Destroy();
    bool Created() const { return m_Fd >= 0; }
    int Send(const Bytes& b) override;
    // The host opened its hidraw node (UHID_OPEN seen, no UHID_CLOSE since).
    bool Opened() const { return m_Opened; }

protected:
    int ReadHost() override;

private:
    bool m_Opened = false;
};

}  // namespace sim
