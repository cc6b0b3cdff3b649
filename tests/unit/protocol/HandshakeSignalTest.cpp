// The signalled way between a commanding thread and the receive path: the
// counters, the time-out, the dropped signal and the late one.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/LogCapture.h"
#include "protocol/Handshake.h"

namespace {

class HandshakeSignal : public ::testing::Test {
protected:
    void SetUp() override {
        pthread_mutex_init(&m_Hs.Mutex, nullptr);
        InitHandshakeCond(&m_Hs.Cond);
    }
    void TearDown() override {
        pthread_cond_destroy(&m_Hs.Cond);
        pthread_mutex_destroy(&m_Hs.Mutex);
    }
    uint8_t Locked(const uint8_t& value) {
        pthread_mutex_lock(&m_Hs.Mutex);
        const uint8_t v = value;
        pthread_mutex_unlock(&m_Hs.Mutex);
        return v;
    }
    // Waits (bounded) until a thread is inside WaitForSignal.
    bool WaiterPresent() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Locked(m_Hs.WaitCount) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    CommandHandshake m_Hs{};
    uint8_t m_Source[128] = {};
    std::atomic<uint8_t> m_Stop{0};
};

TEST_F(HandshakeSignal, SignalCountedBeforeTheWaitFailsAtOnce) {
    m_Hs.SignalCount = 1;
    EXPECT_EQ(-1, WaitForSignal(m_Hs, &m_Stop, 5, 0, nullptr, nullptr, 0));
    EXPECT_EQ(1, m_Hs.SignalCount);
    EXPECT_EQ(0, m_Hs.WaitCount);
}

TEST_F(HandshakeSignal, WaitThenSignalConsumesItAndCopiesTheAnswer) {
    const uint8_t answer[4] = {0x0A, 0x01, 0x41, 0x00};
    memcpy(m_Source, answer, sizeof answer);
    uint8_t copy[128] = {};
    int result = 1;
    std::thread waiter([&] { result = WaitForSignal(m_Hs, &m_Stop, 10, 0, m_Source, copy, sizeof copy); });
    ASSERT_TRUE(WaiterPresent());
    DeliverSignal(m_Hs);
    waiter.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, m_Hs.SignalCount);
    EXPECT_EQ(0, m_Hs.WaitCount);
    EXPECT_EQ(0, memcmp(copy, answer, sizeof answer));
}

TEST_F(HandshakeSignal, NoSignalTimesOut) {
    uint8_t copy[4] = {0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(ETIMEDOUT, WaitForSignal(m_Hs, &m_Stop, 0, 20, m_Source, copy, sizeof copy));
    EXPECT_EQ(0, m_Hs.WaitCount);
    EXPECT_EQ(0x11, copy[0]);  // no answer copied
}

TEST_F(HandshakeSignal, SignalWithoutWaiterIsDropped) {
    DeliverSignal(m_Hs);
    EXPECT_EQ(0, m_Hs.SignalCount);
    // The next command's wait is not disturbed by it.
    EXPECT_EQ(ETIMEDOUT, WaitForSignal(m_Hs, &m_Stop, 0, 10, nullptr, nullptr, 0));
}

TEST_F(HandshakeSignal, NoWaiterIsLookedForThreeTimesBeforeTheSignalIsDropped) {
    LogCapture log;
    DeliverSignal(m_Hs);
    EXPECT_EQ(3, log.Count("pthread_signal release mutex and call sleep"));
    EXPECT_EQ(0, m_Hs.SignalCount);
    EXPECT_EQ(0, m_Hs.WaitCount);
    // The mutex is free again.
    EXPECT_EQ(0, pthread_mutex_trylock(&m_Hs.Mutex));
    pthread_mutex_unlock(&m_Hs.Mutex);
}

TEST_F(HandshakeSignal, LateSignalIsDiscardedWhenTheNextCommandArms) {
    // A signal counted after its waiter left (or a second answer to one
    // wait) stays counted and would fail the next wait at once ...
    m_Hs.SignalCount = 1;
    EXPECT_EQ(-1, WaitForSignal(m_Hs, &m_Stop, 0, 10, nullptr, nullptr, 0));
    // ... so arming the next hook drops it, and that command's wait waits.
    pthread_mutex_lock(&m_Hs.Mutex);
    DropStaleSignalsLocked(m_Hs);
    pthread_mutex_unlock(&m_Hs.Mutex);
    int result = 1;
    std::thread next([&] { result = WaitForSignal(m_Hs, &m_Stop, 10, 0, nullptr, nullptr, 0); });
    ASSERT_TRUE(WaiterPresent());
    DeliverSignal(m_Hs);
    next.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, m_Hs.SignalCount);
}

TEST_F(HandshakeSignal, StopRequestEndsTheWait) {
    // The thread that stops a device thread records the request and
    // broadcasts the condition; the waiting command must give up then, not
    // at its deadline.
    int result = 0;
    std::thread waiter([&] { result = WaitForSignal(m_Hs, &m_Stop, 60, 0, nullptr, nullptr, 0); });
    ASSERT_TRUE(WaiterPresent());
    m_Stop = 1;
    pthread_mutex_lock(&m_Hs.Mutex);
    pthread_cond_broadcast(&m_Hs.Cond);
    pthread_mutex_unlock(&m_Hs.Mutex);
    waiter.join();
    EXPECT_EQ(EINTR, result);
    EXPECT_EQ(0, m_Hs.WaitCount);
}

TEST_F(HandshakeSignal, StopRequestedBeforeTheWaitEndsItWithoutSleeping) {
    // The stop came while the command paused before its write: its
    // broadcast found nobody waiting, and the wait must not sleep now.
    m_Stop = 1;
    EXPECT_EQ(EINTR, WaitForSignal(m_Hs, &m_Stop, 10, 0, nullptr, nullptr, 0));
    EXPECT_EQ(0, m_Hs.WaitCount);
}

TEST_F(HandshakeSignal, RepeatedExchangesBetweenTwoThreads) {
    for (int round = 0; round < 20; ++round) {
        int result = 1;
        std::thread waiter([&] { result = WaitForSignal(m_Hs, &m_Stop, 10, 0, m_Source, nullptr, 0); });
        ASSERT_TRUE(WaiterPresent());
        DeliverSignal(m_Hs);
        waiter.join();
        ASSERT_EQ(0, result) << "round " << round;
        ASSERT_EQ(0, m_Hs.SignalCount);
    }
}

}  // namespace
