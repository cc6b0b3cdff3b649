// Framing helpers for controller command packets: the zero bytes that some
// kernels and settings need around a command, the protocol's pauses, and the
// "[%02X]" text form used when commands and answers are logged.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

// A shifted command may not grow beyond one report plus its pad byte.
constexpr int kMaxShiftedCmdLen = 65;
// Text room FormatHexBytes needs per byte ("[%02X]").
constexpr int kHexTextPerByte = 4;

// Puts `before` zero bytes in front of the packet and `after` zero bytes
// behind it and updates *length, unless the result would exceed
// kMaxShiftedCmdLen (then nothing changes and an error is logged). The buffer
// must hold kMaxShiftedCmdLen bytes.
void ShiftCmdBothEnds(uint8_t* buffer, int* length, int before, int after);

// Moves the first 64 bytes of buffer `shift` bytes later and zeroes the
// first `shift` bytes (old kernels want the report id one byte in). The
// buffer must hold 64 + shift bytes. shift outside 1..64 changes nothing.
void PrependOldKernelBytes(uint8_t* buffer, int shift);
// The same with the process-wide CmdShiftLength.
void PrependOldKernelBytes(uint8_t* buffer);

// True on kernels 2.6.0 to 2.6.34, which need a zero byte on both ends of
// the verification commands.
bool OldKernelShiftBothEnds(int major, int minor, int patch);
// The same for the running kernel (KernelVersion* globals).
bool OldKernelShiftBothEnds();

// Waits s seconds + ms milliseconds (select with no descriptors). Nothing
// cuts it short: for the short pauses taken with a lock held.
void SleepMs(int seconds, int milliseconds);

// The waits of the command layer on the calling thread: its pauses and its
// waits for a port. A device thread installs its own wait, which ends the
// thread where it holds no lock when its stop was asked for, so a stop is
// never held up by a pause or a port that stays silent; on other threads
// (the manager's checks of ports that no device owns) they are plain waits.
// The wait returns as poll(2) does; fds may be null when count is 0.
using CommandWaitFn = int (*)(void* ctx, struct pollfd* fds, int count, int timeoutMs);
void SetThreadCommandWait(CommandWaitFn wait, void* ctx);
int CommandWait(struct pollfd* fds, int count, int timeoutMs);
// A pause of ms milliseconds by CommandWait. Only where no lock is held.
void CommandPause(int ms);

// Writes the bytes as consecutive "[%02X]" groups into text (always
// terminated; cut at textSize). Returns text.
const char* FormatHexBytes(const uint8_t* bytes, int count, char* text, size_t textSize);
