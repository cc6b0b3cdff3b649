// The signalled way of a command: the sender waits on a condition variable
// until the receive path counts the answer. Free functions on the pieces of
// state they share, so that the handshake can be driven by any two threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The answer buffer of the thread inside WaitForSignal, when it gave one;
// touched only under the handshake's mutex.
struct PendingAnswer {
    uint8_t* Answer;
    size_t Size;
    bool Filled;
};

// The device's side of the handshake. Mutex also serialises the guarded
// command writes, and the receive path merges answers under it.
struct CommandHandshake {
    pthread_mutex_t Mutex;
    pthread_cond_t Cond;      // initialised once with the object by InitHandshakeCond
    uint8_t SignalCount = 0;  // signals counted and not yet consumed
    uint8_t WaitCount = 0;    // threads inside WaitForSignal
    // Slot of the waiting thread's answer buffer; the first waiter takes
    // it. The receive path copies the signalled packet into it at once, so a
    // packet merged before the waiter wakes cannot take its place. A waiter
    // that finds it taken copies its answer from source after the wait.
    PendingAnswer* pPendingAnswer = nullptr;
};

// Initialises the condition variable of a handshake on the monotonic clock,
// which the deadlines of WaitForSignal are taken on. 0 or -1.
int InitHandshakeCond(pthread_cond_t* cond);

// Waits up to seconds + milliseconds (+1 ms) for a signal. 0 when one was
// consumed; -1 when one was already counted at entry (it stays counted); else
// the wait's error number (ETIMEDOUT; EINTR for a stop). When a signal is consumed and answer
// is given, it holds the packet handed to DeliverSignalWithAnswer with the
// signal, or else answerSize bytes of source copied before the mutex is
// released, so a later packet cannot change the copy.
// When stopRequested is given and set (a stop of the waiting thread was
// asked for, and the condition broadcast), the wait ends at once with EINTR.
int WaitForSignal(CommandHandshake& hs, const std::atomic<uint8_t>* stopRequested, int seconds,
                  int milliseconds, const uint8_t* source, uint8_t* answer, size_t answerSize);
// Counts one signal for a waiter; looks three times, 5 ms apart, for one and
// drops the signal when nobody waits.
void DeliverSignal(CommandHandshake& hs);
// As DeliverSignal; when the signal is counted, the waiter's answer is copied
// from packet (size bytes, zero behind them) at once, under the mutex, so that
// a packet merged before the woken waiter runs cannot take its place.
void DeliverSignalWithAnswer(CommandHandshake& hs, const uint8_t* packet, size_t size);
// Drops signals that no wait consumed (called when a new command arms its
// hook). Mutex must be held by the caller.
void DropStaleSignalsLocked(CommandHandshake& hs);
