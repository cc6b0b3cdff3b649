/*
 * Turns the bytes a host writes into the packets a simulated controller sends back. Feed cuts the
 * input into whole command packets, one per write on USB and byte by byte on serial lines, where a
 * half-received packet is kept between calls. Answer then records and counts the packet and picks
 * the reply by its command byte. Replies leave through EmitAll, which applies the profile's timing
 * and pads USB reports. The count must be raised before EmitAll runs, because the lose-once timing
 * reads it.
 */
#include "SimProtocol.h"

#include <algorithm>

namespace sim {

namespace {

// Constants of the family's check-device exchange, computed alike by every
// controller's firmware.
const uint8_t kVerifyTable[8] = {0x3A, 0x91, 0x5C, 0xE7, 0x28, 0xB4, 0x6F, 0xD3};
const uint8_t kCmdCheckDevice1 = 0x31;
const uint8_t kCmdCheckDevice2 = 0x32;
const uint8_t kAnswerFormat = 0x33;
const uint8_t kCmdSetFormat = 0x34;
const uint8_t kCmdGetFormat = 0x35;
const uint8_t kCmdIapType = 0x39;
const uint8_t kCmdLoopback = 0x41;
const uint8_t kCmdEeprom = 0x43;
const uint8_t kCmdFwVersion = 0x44;
const uint8_t kCmdModelName = 0x45;
const uint8_t kCmdTypeName = 0x46;
const uint8_t kFormatRclk = 0x07;
const size_t kUsbReportSize = 64;  // report ID + 63 bytes of the vendor report
const size_t kSerialMaxPacket = 64;
const size_t kUsbShortReport = 4;  // a length byte of at most 4 marks the split form

}  // namespace

// A variant other than 0x31 gets the second transform. The arrays must not overlap, since the
// second transform still reads c[i + 1] and c[i + 2] after writing a[i].
void VerifyAnswer(uint8_t variant, const uint8_t c[4], uint8_t a[4]) {
    if (variant == kCmdCheckDevice1) {
        for (int i = 0; i < 4; ++i)
            a[i] = uint8_t(c[i] ^ kVerifyTable[(c[i] + i) & 7]);
        return;
    }
    // The sum wraps at 8 bits. For the challenge 1, 2, 3, 4 it is 10, so a[0] = (1 ^ 10) + 2 + 3 =
    // 16, and a[3] wraps round to c[0] and c[1]: (4 ^ 10) + 1 + 2 = 17.
    uint8_t s = uint8_t(c[0] + c[1] + c[2] + c[3]);
    for (int i = 0; i < 4; ++i)
        a[i] = uint8_t((c[i] ^ s) + c[(i + 1) & 3] + c[(i + 2) & 3]);
}

uint8_t VerifyVariant(const uint8_t c[4]) {
    return ((c[0] ^ c[2]) & 0x04) == 0 ? kCmdCheckDevice1 : kCmdCheckDevice2;
}

// The RCLK values start from the profile, so a get-format command that comes before a set-format
// reports the profile's settings.
SimProtocol::SimProtocol(const ControllerSpec& profile)
    : m_Spec(profile),
      m_RclkReportId(profile.rclkReportId),
      m_RclkControl(profile.rclkControl),
      m_RclkCount(profile.rclkCount) {}

uint8_t SimProtocol::Header() const {
    return m_Spec.link == Link::Usb ? 0x03 : 0x0A;
}

int SimProtocol::CommandCount(uint8_t cmd) const {
    auto it = m_Seen.find(cmd);
    return it == m_Seen.end() ? 0 : it->second;
}

std::vector<Output> SimProtocol::Feed(const uint8_t* data, size_t n, int lineRate) {
    std::vector<Output> out;
    if (m_Spec.link == Link::Usb) {
        FeedUsb(data, n, out);
        return out;
    }
    for (size_t i = 0; i < n; ++i) {
        // Each received byte is acknowledged before it is parsed, so the acknowledgement of a
        // packet's last byte precedes the answer to that packet.
        if (m_Spec.link == Link::Ps2 && m_Spec.ps2Ack)
            out.push_back({0, {0xFA}});
        // A rate of 0 on either side turns the comparison off.
        if (m_Spec.link == Link::Rs232 && m_Spec.baudRate != 0 && lineRate != 0 &&
            lineRate != m_Spec.baudRate) {
            // At the wrong rate the controller hears noise: nothing it can
            // take for a packet, and a packet begun is lost.
            m_Rx.clear();
            m_RxWant = 0;
            continue;
        }
        FeedSerialByte(data[i], out);
    }
    return out;
}

void SimProtocol::FeedUsb(const uint8_t* data, size_t n, std::vector<Output>& out) {
    size_t i = 0;
    while (i < n && data[i] == 0x00)
        ++i;  // old-kernel and shift pad bytes
    if (i >= n)
        return;
    // Counted in m_FeatureCount instead of m_Seen and never answered. At most three bytes are
    // kept, so trailing padding stays out of the record.
    if (data[i] == 0x05) {  // set-feature output report
        ++m_FeatureCount;
        m_Commands.push_back(Bytes(data + i, data + std::min(n, i + 3)));
        return;
    }
    if (data[i] != Header() || i + 2 >= n)
        return;
    // The length byte counts what follows it, hence the 2 for header and length. A 64-byte write
    // starting 03 01 44 is cut to those three bytes; a length beyond the write is clamped to what
    // arrived.
    size_t len = size_t(data[i + 1]) + 2;
    if (len > n - i)
        len = n - i;
    Answer(Bytes(data + i, data + i + len), out);
}

void SimProtocol::FeedSerialByte(uint8_t b, std::vector<Output>& out) {
    if (m_Rx.empty()) {
        if (b == Header())
            m_Rx.push_back(b);
        return;  // pad bytes and noise between packets
    }
    m_Rx.push_back(b);
    // The total is known once the second byte is in. The cap ends a packet at 64 bytes even for a
    // length of 0xFF; a length of 0 completes at two bytes, which Answer drops.
    if (m_Rx.size() == 2)
        m_RxWant = std::min(kSerialMaxPacket, size_t(b) + 2);
    if (m_Rx.size() >= 2 && m_Rx.size() >= m_RxWant) {
        Bytes cmd;
        // Swapping leaves m_Rx empty, which puts the next byte back to looking for a header.
        cmd.swap(m_Rx);
        m_RxWant = 0;
        Answer(cmd, out);
    }
}

void SimProtocol::Emit(uint8_t cmd, Bytes packet, std::vector<Output>& out) {
    std::vector<Bytes> one;
    one.push_back(std::move(packet));
    EmitAll(cmd, std::move(one), out);
}

void SimProtocol::EmitAll(uint8_t cmd, std::vector<Bytes> packets, std::vector<Output>& out) {
    Timing t = Timing::OnTime;
    auto it = m_Spec.timing.find(cmd);
    if (it != m_Spec.timing.end())
        t = it->second;
    // Answer has already counted this request, so a count of 1 means the first one: it is lost,
    // and a repeat is answered.
    if (t == Timing::Never || (t == Timing::LostOnce && m_Seen[cmd] == 1))
        return;
    for (Bytes& p : packets) {
        if (m_Spec.link == Link::Usb && p.size() < kUsbReportSize)
            p.resize(kUsbReportSize, 0);
        // The packets of a split answer all carry the same delay and keep their order.
        out.push_back({t == Timing::Late ? m_Spec.lateMs : 0, std::move(p)});
    }
}

void SimProtocol::AnswerText(uint8_t cmd, const std::string& text, std::vector<Output>& out) {
    const uint8_t h = Header();
    size_t n = std::min<size_t>(text.size(), kSerialMaxPacket - 3);
    // On USB a text of up to three characters must be split as well, because its length byte would
    // be 4 or less and read as the split form.
    bool split = m_Spec.link == Link::Usb && (m_Spec.splitTextAnswers || n + 1 <= kUsbShortReport);
    if (!split) {
        Bytes p{h, uint8_t(n + 1), cmd};
        p.insert(p.end(), text.begin(), text.begin() + long(n));
        Emit(cmd, p, out);
        return;
    }
    // Split form: the first report announces the payload size and carries
    // two payload bytes, each continuation up to three.
    std::vector<Bytes> reports;
    // "ABCDE" goes out as h 04 cmd 05 'A' 'B', then h 04 00 'C' 'D' 'E'. An empty text gives the
    // single report h 02 cmd 00.
    size_t first = std::min<size_t>(n, 2);
    Bytes p{h, uint8_t(first + 2), cmd, uint8_t(n)};
    p.insert(p.end(), text.begin(), text.begin() + long(first));
    reports.push_back(p);
    for (size_t at = first; at < n; at += 3) {
        size_t k = std::min<size_t>(3, n - at);
        Bytes c{h, uint8_t(k + 1), 0x00};
        c.insert(c.end(), text.begin() + long(at), text.begin() + long(at + k));
        reports.push_back(c);
    }
    EmitAll(cmd, std::move(reports), out);
}

void SimProtocol::Answer(const Bytes& c, std::vector<Output>& out) {
    if (c.size() < 3)
        return;
    // Recorded and counted ahead of the switch, so commands that get no answer still show up in
    // Commands() and CommandCount().
    m_Commands.push_back(c);
    const uint8_t h = Header();
    const uint8_t cmd = c[2];
    ++m_Seen[cmd];
    // Arguments missing from a short packet read as 0 instead of running past its end.
    auto at = [&c](size_t i) -> uint8_t { return i < c.size() ? c[i] : 0; };

    switch (cmd) {
        case kCmdCheckDevice1:
        case kCmdCheckDevice2: {
            if (m_Spec.verify == VerifyMode::Silent)
                return;
            uint8_t ch[4] = {at(3), at(4), at(5), at(6)};
            uint8_t a[4];
            VerifyAnswer(cmd, ch, a);
            // Adding 1 modulo 256 makes each byte differ from the right one.
            if (m_Spec.verify == VerifyMode::WrongBytes)
                for (uint8_t& b : a)
                    b = uint8_t(b + 1);
            uint8_t answerCmd =
                m_Spec.verify == VerifyMode::WrongVariant ? kCmdCheckDevice2 : kCmdCheckDevice1;
            // The first argument is the command received, which selects the timing; answerCmd is
            // what goes on the wire, 0x31 for both check commands unless the profile asks for the
            // wrong variant.
            Emit(cmd, Bytes{h, 0x05, answerCmd, a[0], a[1], a[2], a[3]}, out);
            return;
        }
        case kCmdIapType:
            Emit(cmd,
                 Bytes{h, 0x04, kCmdIapType, m_Spec.iapSubCode, 0x00, uint8_t(m_Spec.iapType == 2 ? 1 : 0)},
                 out);
            return;
        case kCmdFwVersion:
            AnswerText(cmd, m_Spec.fwVersion, out);
            return;
        case kCmdModelName:
            AnswerText(cmd, m_Spec.modelName, out);
            return;
        case kCmdTypeName:
            AnswerText(cmd, m_Spec.typeName, out);
            return;
        case kCmdEeprom: {
            // Argument 0x39 selects the profile's word and others read 0. The low byte goes first:
            // 0x1234 is sent as 34 12.
            uint16_t w = at(3) == 0x39 ? m_Spec.eepromWord39 : 0;
            Emit(cmd, Bytes{h, 0x04, kCmdEeprom, at(3), uint8_t(w & 0xFF), uint8_t(w >> 8)}, out);
            return;
        }
        case kCmdLoopback:
            Emit(cmd, Bytes{h, 0x01, kCmdLoopback}, out);
            return;
        case kCmdSetFormat: {
            uint8_t f = at(3);
            m_Format = f;
            if (f == kFormatRclk) {
                // Byte 4 packs the report ID in bits 0 to 3 and the control flag in bit 7: 0x82
                // gives ID 2 and control 1. Bits 4 to 6 are echoed in this answer but not stored,
                // so get-format later returns them as 0.
                m_RclkReportId = at(4) & 0x0F;
                m_RclkControl = at(4) >> 7;
                m_RclkCount = at(5);
                Emit(cmd, Bytes{h, 0x04, kAnswerFormat, kFormatRclk, at(4), at(5)}, out);
            } else if (f == 0x00) {
                // Raw format: acknowledged with the command's own byte.
                Emit(cmd, Bytes{h, 0x02, kCmdSetFormat, 0x00}, out);
            } else {
                Emit(cmd, Bytes{h, 0x02, kAnswerFormat, f}, out);
            }
            return;
        }
        case kCmdGetFormat:
            // Reports the RCLK settings whatever m_Format holds.
            Emit(cmd,
                 Bytes{h, 0x04, kAnswerFormat, kFormatRclk, uint8_t(m_RclkReportId | (m_RclkControl << 7)),
                       m_RclkCount},
                 out);
            return;
        default:
            return;  // commands this controller does not know go unanswered
    }
}

}  // namespace sim
