/*
 * Carries bytes between a host and a simulated controller over a tty, a packet socket or uhid.
 * Pump() waits on the descriptor, ReadHost() feeds what arrived to the protocol, and Deliver()
 * sends the answers or queues them in m_Pending, which FlushDue() empties from the front. The uhid
 * variant overrides Send() and ReadHost() to wrap the same bytes in kernel events, and works only
 * between Create() and Destroy(). Nothing here takes a lock, so threads sharing a carrier must
 * serialise their calls.
 */
#include "SimCarrier.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace sim {

// The monotonic clock keeps due times valid when the wall clock is set.
int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int LineRate(int fd) {
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        return 0;
    switch (cfgetispeed(&t)) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        // A speed outside this list gives the same 0 as a failed read.
        default:
            return 0;
    }
}

// Serial and packet descriptors belong to the caller; uhid closes its own.
Carrier::~Carrier() = default;

int Carrier::Send(const Bytes& b) {
    if (m_Fd < 0)
        return -1;
    const int pad = m_Protocol.Profile().padByte;
    // A negative padByte means no padding. With padByte 0, a 3-byte report goes out as 4 bytes,
    // zero first, in one write because the socket keeps each write as one packet.
    if (m_Kind == Kind::Packet && pad >= 0) {
        Bytes padded(b.size() + 1, uint8_t(pad));
        std::copy(b.begin(), b.end(), padded.begin() + 1);
        const ssize_t n = write(m_Fd, padded.data(), padded.size());
        return n == ssize_t(padded.size()) ? 0 : -1;
    }
    const ssize_t n = write(m_Fd, b.data(), b.size());
    return n == ssize_t(b.size()) ? 0 : -1;
}

void Carrier::Deliver(const std::vector<Output>& outs) {
    int64_t now = NowMs();
    for (const Output& o : outs) {
        // An answer without delay still queues behind pending ones so it cannot overtake them.
        // With delays 20 and 0 at time 1000, the second is due at 1000 but leaves after the first,
        // at 1020.
        if (o.delayMs <= 0 && m_Pending.empty())
            Send(o.bytes);
        else
            m_Pending.push_back({now + (o.delayMs > 0 ? o.delayMs : 0), o.bytes});
    }
}

void Carrier::FlushDue() {
    int64_t now = NowMs();
    // Keep the order of answers: deliver from the front while due.
    size_t i = 0;
    while (i < m_Pending.size() && m_Pending[i].due <= now) {
        Send(m_Pending[i].bytes);
        ++i;
    }
    // Entries go whether or not their Send() succeeded; a failed answer is not retried.
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + long(i));
}

int Carrier::ReadHost() {
    uint8_t buf[4096];
    ssize_t n = read(m_Fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n < 0)
        return m_Kind == Kind::Serial && errno == EIO ? 0 : -1;  // pty master: no slave open yet
    if (n == 0)
        return m_Kind == Kind::Serial ? 0 : -1;
    // The rate is read again for each chunk, since the host may change it between writes.
    int rate = m_Kind == Kind::Serial ? LineRate(m_RateFd >= 0 ? m_RateFd : m_Fd) : 0;
    Deliver(m_Protocol.Feed(buf, size_t(n), rate));
    return 0;
}

int Carrier::WaitMs(int timeoutMs) const {
    if (m_Pending.empty())
        return timeoutMs;
    // The front entry alone counts, as FlushDue() never passes it. With a timeout of 50 and the
    // front due in 20 ms the result is 20; an overdue front gives 0.
    const int64_t due = m_Pending.front().due - NowMs();
    return int(std::max<int64_t>(0, std::min<int64_t>(timeoutMs, due)));
}

int Carrier::Pump(int timeoutMs) {
    if (m_Fd < 0)
        return -1;
    struct pollfd p = {m_Fd, POLLIN, 0};
    int r = poll(&p, 1, WaitMs(timeoutMs));
    int result = 0;
    // Input is tested before hangup, so bytes written just before the peer closed are still read.
    if (r > 0 && (p.revents & POLLIN)) {
        result = ReadHost();
    } else if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
        result = -1;
    } else if (r > 0 && (p.revents & POLLHUP) && m_Kind != Kind::Serial) {
        result = -1;
    }
    // Runs after a timeout too, which is how delayed answers leave while the host is silent.
    FlushDue();
    return result;
}

SerialCarrier::SerialCarrier(const ControllerSpec& profile, int fd, int rateFd)
    : Carrier(profile, Kind::Serial) {
    m_Fd = fd;
    m_RateFd = rateFd;
}

PacketCarrier::PacketCarrier(const ControllerSpec& profile, int fd) : Carrier(profile, Kind::Packet) {
    m_Fd = fd;
}

UhidCarrier::~UhidCarrier() {
    Destroy();
}

int UhidCarrier::Create(const char* uhidPath) {
    // A second call keeps the existing device and reports success.
    if (m_Fd >= 0)
        return 0;
    int fd = open(uhidPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    const ControllerSpec& s = m_Protocol.Profile();
    Bytes desc = BuildDescriptor(s);
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_CREATE2;
    snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", s.usbName.c_str());
    snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "%s", s.phys.c_str());
    snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s", s.name.c_str());
    // The length is clipped to the event's array, and the copy below relies on that.
    ev.u.create2.rd_size = uint16_t(std::min(desc.size(), sizeof ev.u.create2.rd_data));
    memcpy(ev.u.create2.rd_data, desc.data(), ev.u.create2.rd_size);
    ev.u.create2.bus = 0x03;  // BUS_USB
    ev.u.create2.vendor = s.vendor;
    ev.u.create2.product = s.product;
    ev.u.create2.version = 1;
    if (write(fd, &ev, sizeof ev) != ssize_t(sizeof ev)) {
        close(fd);
        return -1;
    }
    // Set only once the kernel took the event, so a failed Create() leaves no device and can be
    // repeated.
    m_Fd = fd;
    m_Opened = false;
    m_Pending.clear();
    return 0;
}

void UhidCarrier::Destroy() {
    if (m_Fd < 0)
        return;
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_DESTROY;
    if (write(m_Fd, &ev, sizeof ev) < 0) {
        // closing the descriptor destroys the device as well
    }
    close(m_Fd);
    m_Fd = -1;
    m_Opened = false;
    m_Pending.clear();
}

int UhidCarrier::Send(const Bytes& b) {
    if (m_Fd < 0 || b.empty())
        return -1;
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_INPUT2;
    // A USB device always sends a report at its declared length; the kernel
    // drops shorter ones. The tail stays zero.
    size_t size = b.size();
    // One ID byte plus the declared data: a 5-byte answer on a form with 63 data bytes goes out as
    // 64 bytes, 59 of them zero.
    for (const ReportForm& f : m_Protocol.Profile().reports)
        if (f.id == b[0] && f.input)
            size = std::max(size, size_t(1) + f.dataBytes);
    ev.u.input2.size = uint16_t(std::min(size, sizeof ev.u.input2.data));
    memcpy(ev.u.input2.data, b.data(), std::min(b.size(), size_t(ev.u.input2.size)));
    // Only the used part of the event is written, up to the last report byte.
    size_t len = offsetof(struct uhid_event, u.input2.data) + ev.u.input2.size;
    return write(m_Fd, &ev, len) == ssize_t(len) ? 0 : -1;
}

int UhidCarrier::ReadHost() {
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ssize_t n = read(m_Fd, &ev, sizeof ev);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    if (n == 0)
        return -1;
    switch (ev.type) {
        case UHID_OPEN:
            m_Opened = true;
            break;
        case UHID_CLOSE:
            m_Opened = false;
            break;
        case UHID_OUTPUT:
            Deliver(m_Protocol.Feed(ev.u.output.data, ev.u.output.size, 0));
            break;
        case UHID_GET_REPORT: {
            struct uhid_event r;
            memset(&r, 0, sizeof r);
            r.type = UHID_GET_REPORT_REPLY;
            r.u.get_report_reply.id = ev.u.get_report.id;
            // Refusing at once spares the host from waiting until the kernel's request times out;
            // the echoed id ties the reply to its request.
            r.u.get_report_reply.err = EIO;
            if (write(m_Fd, &r, sizeof r) < 0)
                return -1;
            break;
        }
        case UHID_SET_REPORT: {
            // A feature or output report sent as a control request.
            Deliver(m_Protocol.Feed(ev.u.set_report.data, ev.u.set_report.size, 0));
            struct uhid_event r;
            memset(&r, 0, sizeof r);
            r.type = UHID_SET_REPORT_REPLY;
            r.u.set_report_reply.id = ev.u.set_report.id;
            // Success is reported whatever the protocol made of the bytes; its answers travel
            // separately as input reports.
            r.u.set_report_reply.err = 0;
            if (write(m_Fd, &r, sizeof r) < 0)
                return -1;
            break;
        }
        default:
            break;
    }
    return 0;
}

}  // namespace sim
