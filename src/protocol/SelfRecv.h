// The self-receive way of a command: the device thread writes the command and
// pumps its own receive routine until the answer has been claimed. The loop is
// kept apart from the port so that its write / wait rhythm can be driven by a
// scripted controller.
#pragma once

#include <cstdint>

constexpr int kSelfRecvWrites = 3;
constexpr int kSelfRecvWaitMs = 500;
constexpr int kShortWritePauseMs = 500;

struct SelfRecvIo {
    void* Ctx;
    // write(2) of the whole command; returns the count written.
    int (*Write)(void* ctx, const uint8_t* bytes, int length);
    // Waits up to ms for the port: > 0 readable, 0 time-out, < 0 error.
    int (*WaitReadable)(void* ctx, int ms);
    // Reads one chunk and dispatches it (may mark the answer as claimed).
    void (*Pump)(void* ctx);
    // True once the answer has been claimed.
    bool (*Done)(void* ctx);
    void (*Pause)(void* ctx, int ms);
};

// At most kSelfRecvWrites writes; after each pass that ends without data the
// command is written again, and a short write is followed by a pause and a
// wait before the next write. Ends when Done() or the writes are spent (the
// pass after the last write still waits for its answer).
void RunSelfRecvExchange(const SelfRecvIo& io, const uint8_t* bytes, int length);
