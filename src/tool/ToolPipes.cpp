// The tool pipes: creating and opening them safely in /data, relaying tool
// packets to the controller and controller packets to the tool.
#include "tool/ToolPipes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "platform/Platform.h"
#include "protocol/CommandFraming.h"

namespace {

// Packets for the tool are at most a merged command answer; longer ones are
// logged by their first bytes only.
constexpr int kLoggedBytes = 128;

bool CreateFifo(const char* hostPath, mode_t permissions) {
    if (mknod(hostPath, S_IFIFO | permissions, 0) == 0)
        return true;
    // Another device object may have created it a moment ago.
    return errno == EEXIST;
}

// Something that is not a FIFO at a pipe path (a file left behind, or a link
// planted to make the daemon write elsewhere) is removed, not opened.
bool ReplaceNonFifo(const char* path, const char* hostPath, const struct stat& st) {
    DLOG_ERR(DBG_PIPE, "Pipe path %s is %s, not a FIFO. Replace it with a FIFO", path,
             S_ISLNK(st.st_mode) ? "a symbolic link" : "another kind of file");
    if (unlink(hostPath) != 0) {
        DLOG_ERR(DBG_PIPE, "Remove %s failed: %s", path, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int OpenAppPipe(const char* path, mode_t permissions, int flags) {
    plat::HostPath host(path);
    if (host.Result() != 0)
        return -1;
    struct stat st;
    bool create = true;
    if (lstat(host.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            create = false;
        else if (!ReplaceNonFifo(path, host.c_str(), st))
            return -1;
    }
    if (create && !CreateFifo(host.c_str(), permissions))
        return -1;

    int fd = plat::Open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Whatever was swapped in between the check and the open is refused.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        DLOG_ERR(DBG_PIPE, "Pipe path %s is not a FIFO after open", path);
        close(fd);
        return -1;
    }
    // The file-creation mask must not narrow what the tool needs.
    if (create)
        fchmod(fd, permissions);
    return fd;
}

ToolReportRequest ToolReportRequestOf(const uint8_t* bytes, int count, int32_t series) {
    if (count < 4 || bytes[0] != 0x0A || bytes[1] != 0x02 || bytes[2] != 0x34 || series > 8)
        return kToolReportKeep;
    if (bytes[3] == 0x00)
        return kToolReportStart;
    if (bytes[3] == 0x01)
        return kToolReportStop;
    return kToolReportKeep;
}

bool IsToolResetCommand(const uint8_t* bytes, int count) {
    return count >= 5 && bytes[3] == 0x3A && bytes[4] == 0xFF;
}

void CDeviceObject::DevCreateAppPipe() {
    if (m_fdPipeIn == -1) {
        m_fdPipeIn = OpenAppPipe(kPipeInPath, kPipeInMode, O_RDWR | O_NONBLOCK);
        if (m_fdPipeIn >= 0)
            DLOG(DBG_PIPE, "DevCreateAppPipe(): %s, OK", kPipeInPath);
        else
            DLOG_ERR(DBG_PIPE, "DevCreateAppPipe(): %s, Failed", kPipeInPath);
    }
    if (m_fdPipeOut == -1) {
        m_fdPipeOut = OpenAppPipe(kPipeOutPath, kPipeOutMode, O_RDWR | O_NONBLOCK);
        if (m_fdPipeOut >= 0)
            DLOG(DBG_PIPE, "DevCreateAppPipe(): %s, OK", kPipeOutPath);
        else
            DLOG_ERR(DBG_PIPE, "DevCreateAppPipe(): %s, Failed", kPipeOutPath);
    }
}

void CDeviceObject::DevCloseAppPipe() {
    if (m_fdPipeIn != -1) {
        close(m_fdPipeIn);
        m_fdPipeIn = -1;
    }
    if (m_fdPipeOut != -1) {
        close(m_fdPipeOut);
        m_fdPipeOut = -1;
    }
}

void CDeviceObject::DevReadAppPipe() {
    // Room for one read plus the zero bytes a USB controller may want around it.
    uint8_t packet[kMaxShiftedCmdLen] = {};
    char text[kMaxShiftedCmdLen * kHexTextPerByte + 1];
    ssize_t got = read(m_fdPipeIn, packet, kToolRelaySize);
    if (got <= 0)
        return;
    int length = static_cast<int>(got);
    DLOG(DBG_PIPE, "Read from PipeIn(Tool) %d bytes: %s", length,
         FormatHexBytes(packet, length, text, sizeof(text)));

    switch (ToolReportRequestOf(packet, length, m_Series)) {
        case kToolReportStart:
            m_bReportToTool = 1;
            break;
        case kToolReportStop:
            m_bReportToTool = 0;
            break;
        case kToolReportKeep:
            break;
    }

    if (m_DevInterface == DEV_USB && m_pSettings->ShiftByteBothEnd)
        ShiftCmdBothEnds(packet, &length, 1, 1);

    // Each read goes to the controller as one write; nothing is kept back.
    ssize_t written = write(m_Port_fd, packet, static_cast<size_t>(length));
    if (written != length) {
        DLOG_ERR(DBG_PIPE, "Write %d byetes into device failed. Return with %d", length,
                 static_cast<int>(written));
        return;
    }
    DLOG(DBG_PIPE, "Write to device %d bytes: %s", length,
         FormatHexBytes(packet, length, text, sizeof(text)));
    if (m_DevInterface == DEV_RS232 && IsToolResetCommand(packet, length)) {
        DLOG(DBG_PIPE, "Catch Reset Command");
        RecheckBaudRate();
    }
}

void CDeviceObject::DevWriteAppPipe(const uint8_t* bytes, int length) {
    if (m_fdPipeOut == -1) {
        DLOG_ERR(DBG_PIPE, "m_fdPipeOut is invalid");
        return;
    }
    if (bytes == nullptr || length <= 0)
        return;
    char text[kLoggedBytes * kHexTextPerByte + 1];
    int logged = length < kLoggedBytes ? length : kLoggedBytes;
    // A full pipe (no tool reading) fails at once; the packet is dropped.
    int written = static_cast<int>(write(m_fdPipeOut, bytes, static_cast<size_t>(length)));
    if (written == length)
        DLOG(DBG_PIPE, "Write to PipeOut(Tool) %d bytes: %s", written,
             FormatHexBytes(bytes, logged, text, sizeof(text)));
    else
        DLOG_ERR(DBG_PIPE, "Write to PipeOut(Tool) %d bytes: %s", written,
                 FormatHexBytes(bytes, logged, text, sizeof(text)));
}
