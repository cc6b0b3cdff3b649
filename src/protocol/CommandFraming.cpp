// Framing helpers shared by every command path.
#include "protocol/CommandFraming.h"

#include <sys/select.h>

#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"

// Shifts command bytes in place, provides the waits used around commands and formats bytes as hex
// text. CommandWait uses the function that SetThreadCommandWait installed for the calling thread,
// or plain poll without one; CommandPause goes the same way with no descriptors, while SleepMs
// bypasses it. The shift helpers cannot see the buffer's size, so the caller must provide room for
// the added bytes.
void ShiftCmdBothEnds(uint8_t* buffer, int* length, int before, int after) {
    if (buffer == nullptr || length == nullptr || *length < 0 || before < 0 || after < 0)
        return;
    const int newLength = before + *length + after;
    if (newLength > kMaxShiftedCmdLen) {
        DLOG_ERR(DBG_PIPE, "Cmd shift length is bigger than %d. May cause overflow. Therefore skip shift",
                 kMaxShiftedCmdLen);
        return;
    }
    // The bytes move before the zeros are written, or the front would be lost. Eight bytes with 1
    // and 1 end up at 1 to 8, with zeros at 0 and 9.
    memmove(buffer + before, buffer, static_cast<size_t>(*length));
    memset(buffer, 0, static_cast<size_t>(before));
    memset(buffer + before + *length, 0, static_cast<size_t>(after));
    *length = newLength;
}

void PrependOldKernelBytes(uint8_t* buffer, int shift) {
    if (buffer == nullptr || shift <= 0 || shift > 64)
        return;
    // Always moves 64 bytes, so the buffer must hold 64 + shift.
    memmove(buffer + shift, buffer, 64);
    memset(buffer, 0, static_cast<size_t>(shift));
}

void PrependOldKernelBytes(uint8_t* buffer) {
    PrependOldKernelBytes(buffer, CmdShiftLength);
}

bool OldKernelShiftBothEnds(int major, int minor, int patch) {
    return major == 2 && minor == 6 && patch <= 34;
}

bool OldKernelShiftBothEnds() {
    return OldKernelShiftBothEnds(KernelVersionMajor, KernelVersionMinor, KernelVersionPatch);
}

void SleepMs(int seconds, int milliseconds) {
    struct timeval timeout;
    timeout.tv_sec = seconds + milliseconds / 1000;
    // Whole seconds were moved to tv_sec, keeping this below a million: 1 s and 2500 ms give 3 s
    // and 500000 us.
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &timeout);
}

namespace {

thread_local CommandWaitFn t_CommandWait = nullptr;
thread_local void* t_CommandWaitCtx = nullptr;

}  // namespace

void SetThreadCommandWait(CommandWaitFn wait, void* ctx) {
    t_CommandWait = wait;
    t_CommandWaitCtx = ctx;
}

int CommandWait(struct pollfd* fds, int count, int timeoutMs) {
    if (t_CommandWait != nullptr)
        return t_CommandWait(t_CommandWaitCtx, fds, count, timeoutMs);
    // A negative count becomes 0, since the cast to unsigned would make it huge.
    return poll(fds, static_cast<nfds_t>(count > 0 ? count : 0), timeoutMs);
}

void CommandPause(int ms) {
    CommandWait(nullptr, 0, ms);
}

const char* FormatHexBytes(const uint8_t* bytes, int count, char* text, size_t textSize) {
    if (text == nullptr || textSize == 0)
        return text;
    text[0] = '\0';
    size_t used = 0;
    for (int i = 0; bytes != nullptr && i < count; ++i) {
        // Stops while the terminator still has room; the remaining bytes are left out without
        // notice.
        if (used + kHexTextPerByte >= textSize)
            break;
        snprintf(text + used, textSize - used, "[%02X]", bytes[i]);
        used += kHexTextPerByte;
    }
    return text;
}
