// Direct answer reading: the verification exchanges read their answer from
// the port themselves, and the serial loopback scans the byte stream.
#include "protocol/DirectResponse.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "base/DebugLog.h"
#include "protocol/CommandFraming.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"
#include "protocol/Verification.h"

namespace {

constexpr int kReadAttempts = 3;
constexpr int kDirectWaitMs = 4;
constexpr int kChunkSize = 64;
constexpr int kMaxSerialLengthByte = kMaxSerialPacket - 2;
constexpr int kScanWaitMs = 50;
constexpr int kScanPauseMs = 50;
// A port that keeps delivering bytes which are never the answer (a line at
// the wrong rate, a controller streaming reports) must not hold the caller
// for ever: no answer is looked for in more chunks than this.
constexpr int kMaxChunksPerAnswer = 64;

// 1 when fd is readable within ms, 0 on time-out, -1 on error.
int WaitReadable(int fd, int ms) {
    if (fd < 0)
        return -1;
    struct pollfd pfd = {fd, POLLIN, 0};
    const int r = CommandWait(&pfd, 1, ms);
    if (r > 0 && !(pfd.revents & POLLIN))
        return -1;  // hung up or invalid without data
    return r;
}

void LogChunk(uint32_t category, const char* format, const uint8_t* bytes, int count) {
    if (!(DebugEnableBits & category))
        return;
    char text[kChunkSize * kHexTextPerByte + 1];
    DebugLog(category, format, count, FormatHexBytes(bytes, count, text, sizeof text));
}

// A first byte of 0 or with any of its upper four bits set is a pad byte.
bool IsPadByte(uint8_t b) {
    return b == 0 || (b & 0xF0) != 0;
}

// Takes one chunk into the answer; > 0 is the answer's length.
int AssembleChunk(uint8_t iface, uint8_t* out, int* counter, const uint8_t* p, int n, uint8_t cmd) {
    if (iface == DEV_RS232 || iface == DEV_PS2)
        return CollectSerialPacket(out, counter, p, n);
    if (n >= 2 && p[1] > 4) {
        memcpy(out, p, static_cast<size_t>(n));
        return n;
    }
    return MergeUsbResponse(out, counter, p, n, cmd);
}

// The command byte (byte 2) of the answer that this chunk begins or
// continues, when it is in this chunk and was not judged before; else -1.
// A serial answer's command byte may come in a later chunk than its header.
int NewCommandByte(uint8_t iface, const uint8_t* out, int counter, const uint8_t* p, int n) {
    if (iface == DEV_USB)
        return out[2] == 0 ? p[2] : -1;
    const int at = 2 - counter;  // where byte 2 of the answer is in this chunk
    return at >= 0 && at < n ? p[at] : -1;
}

void JudgeScannedPacket(SerialScanner& s) {
    DLOG(DBG_DATA, "Entering %s", "DispatchCmd");
    switch (s.Buffer[2]) {
        case kCmdIapType:
            DLOG(DBG_DATA, "IAP Support return: Recv Data Butter[3]=%x, Buffer[4]=%x", s.Buffer[3],
                 s.Buffer[4]);
            // Read as the verification reads it: an application firmware that
            // answers in the sub-code form is no boot loader.
            if (IapAnswerReportsBootFirmware(s.Buffer)) {
                s.Found = 1;
                DLOG(DBG_SCAN, "Target device is bootloader");
            } else {
                s.Found = 0;
            }
            break;
        case kCmdLoopback:
            DLOG(DBG_SCAN, "Get 0x%X Cmd", kCmdLoopback);
            s.Found = 1;
            break;
        default:
            s.Found = 0;
            break;
    }
}

// One byte into the scanner; true when a complete packet was accepted.
bool ScanByte(SerialScanner& s, uint8_t b) {
    if (s.State == 0) {
        if (b == kSerialCmdHeader) {
            s.State = 1;
            s.Found = 0;
            s.Expected = 0;
            memset(s.Buffer, 0, sizeof s.Buffer);
            s.Buffer[0] = kSerialCmdHeader;
            s.Index = 1;
        }
        return false;
    }
    if (s.Index < sizeof s.Buffer)
        s.Buffer[s.Index++] = b;
    if (s.Expected == 0) {
        // The total is taken in full width: a length byte near 255 must not
        // wrap round to a packet shorter than what is already stored.
        const int total = b + 2;
        s.Expected = static_cast<uint8_t>(total > kMaxSerialPacket ? kMaxSerialPacket : total);
        if (s.Index < s.Expected)
            return false;
    } else if (s.Index < s.Expected) {
        return false;
    }
    s.State = 0;
    s.Expected = 0;
    s.Index = 0;
    JudgeScannedPacket(s);
    return s.Found == 1;
}

}  // namespace

int AnswerChunkStart(uint8_t iface, const uint8_t* chunk, int count, int counter) {
    int start = 0;
    // A PS/2 controller acknowledges every byte of the command with 0xFA
    // before it answers, so the answer comes behind a run of them.
    if (iface == DEV_PS2 && counter == 0)
        while (start < count && chunk[start] == kPs2Acknowledge)
            ++start;
    if (start < count && IsPadByte(chunk[start]))
        ++start;
    return start;
}

int CollectSerialPacket(uint8_t* out, int* counter, const uint8_t* chunk, int count) {
    for (int i = 0; i < count; ++i) {
        if (*counter < 0 || *counter >= kAnswerBufSize)
            return -1;
        const bool opensEmpty = *counter == 0 && chunk[i] == kSerialCmdHeader;
        out[(*counter)++] = chunk[i];
        if (opensEmpty)
            continue;
        if (out[1] > kMaxSerialLengthByte) {
            DLOG_ERR(DBG_VERIFY, "Serial packet length %d bigger than %d. Illegal Situation.", out[1] + 2,
                     kMaxSerialPacket);
            return -1;
        }
        if (*counter >= out[1] + 2)
            return out[1] + 2;
    }
    return 0;
}

int MergeUsbResponse(uint8_t* out, int* counter, const uint8_t* chunk, int count, uint8_t cmd) {
    if (count < 3)
        return 0;
    if (out[0] == 0)
        out[0] = kUsbCmdHeader;
    int start;
    if (out[2] == 0 && chunk[2] == cmd) {
        if (count < 4)
            return 0;
        out[2] = cmd;
        out[1] = static_cast<uint8_t>(chunk[3] + 1);
        *counter = 2;
        start = 4;
    } else if (chunk[2] != 0) {
        if (DebugEnableBits & DBG_VERIFY) {
            char text[kChunkSize * kHexTextPerByte + 1];
            DebugLogError(DBG_VERIFY, "Illegal Recv Command Packet with %s",
                          FormatHexBytes(chunk, count, text, sizeof text));
        }
        return -1;
    } else {
        start = 3;
    }
    for (int i = start; i <= chunk[1] + 1 && i < count; ++i) {
        if (*counter + 1 >= kAnswerBufSize) {
            DLOG_ERR(DBG_VERIFY, "Answer longer than %d bytes dropped", kAnswerBufSize);
            return -1;
        }
        out[*counter + 1] = chunk[i];
        ++*counter;
        if (*counter - 1 == out[1]) {
            DLOG(DBG_VERIFY, "Command complete return with %d", out[1]);
            return out[1] + 2;
        }
    }
    DLOG(DBG_VERIFY, "Command Incomplete.");
    return 0;
}

int ReadDeviceResponse(uint8_t iface, int fd, uint8_t* out, uint8_t cmd) {
    DLOG(DBG_VERIFY, "Entering %s", "ReadDeviceResponse");
    memset(out, 0, 4);
    int counter = 0;
    int attemptsLeft = kReadAttempts;
    int result = -1;
    for (int chunks = 0; attemptsLeft > 0 && chunks < kMaxChunksPerAnswer; ++chunks) {
        if (WaitReadable(fd, kDirectWaitMs) <= 0) {
            --attemptsLeft;
            result = -1;
            continue;
        }
        uint8_t chunk[kChunkSize + 1] = {};
        int n = static_cast<int>(read(fd, chunk, kChunkSize));
        if (n <= 0) {
            --attemptsLeft;
            result = n;
            continue;
        }
        LogChunk(DBG_VERIFY, "Read %d bytes from device: %s", chunk, n);
        const bool serial = iface == DEV_RS232 || iface == DEV_PS2;
        const uint8_t* p = chunk;
        if (!serial || counter == 0) {
            // A new answer: pad and acknowledge bytes go, and it must open
            // with a command header. A serial answer under way takes every
            // byte of the chunk: its length byte says where it ends, whatever
            // byte the chunk begins with.
            const int start = AnswerChunkStart(iface, chunk, n, counter);
            p = chunk + start;
            n -= start;
            if (n <= 0 || (p[0] != kSerialCmdHeader && p[0] != kUsbCmdHeader))
                continue;
        }
        // RS-232 keeps an answer of another command; its caller judges it.
        const int command = NewCommandByte(iface, out, counter, p, n);
        if (iface != DEV_RS232 && command >= 0 && command != cmd) {
            DLOG(DBG_VERIFY, "First packet recvByte[2]=[%02x]. Fail to equal CmdByte [%02x].", command, cmd);
            DLOG(DBG_VERIFY, "Abandon this packet and read again");
            memset(out, 0, 4);
            counter = 0;
            --attemptsLeft;
            result = -1;  // no answer is in out: never report a length for it
            continue;
        }
        const int length = AssembleChunk(iface, out, &counter, p, n, cmd);
        if (length > 0) {
            LogChunk(DBG_VERIFY, "Final Merged Command , %d bytes: %s", out, length);
            result = length;
            break;
        }
    }
    DLOG(DBG_VERIFY, "%s return %d", "ReadDeviceResponse", result);
    return result;
}

int WaitDeviceResponse(SerialScanner& scanner, int fd) {
    static const char kName[] = "WaitDeviceResponse";
    DLOG(DBG_SCAN, "Entering WaitDeviceResponse");
    if (WaitReadable(fd, kScanWaitMs) <= 0) {
        DLOG(DBG_SCAN, "%s, fd is not readable", kName);
        DLOG(DBG_SCAN, "%s return with -1", kName);
        return -1;
    }
    for (int chunks = 0; chunks < kMaxChunksPerAnswer; ++chunks) {
        uint8_t chunk[kChunkSize + 1] = {};
        const int n = static_cast<int>(read(fd, chunk, kChunkSize));
        if (n <= 0)
            break;
        LogChunk(DBG_SCAN, "Read %d bytes from device: %s", chunk, n);
        if (Parse232CmdPacket(scanner, chunk, n) == 1) {
            DLOG(DBG_SCAN, "%s return with 0", kName);
            return 0;
        }
        CommandPause(kScanPauseMs);
    }
    DLOG(DBG_SCAN, "%s return with -1", kName);
    return -1;
}

int Parse232CmdPacket(SerialScanner& scanner, const uint8_t* bytes, int count) {
    DLOG(DBG_SCAN, "Entering %s", "Parse232CmdPacket");
    int found = 0;
    for (int i = 0; i < count && !found; ++i)
        found = ScanByte(scanner, bytes[i]) ? 1 : 0;
    return found;
}

void DispatchCmd(SerialScanner& scanner) {
    JudgeScannedPacket(scanner);
}
