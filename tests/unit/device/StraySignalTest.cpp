// SIGUSR1 from outside the daemon is no stop. A flood of it, sent to the
// process and to the device thread by several threads and a second process
// while touches stream, leaves the device serving; the daemon's own stop
// still ends the thread, also while reports and stray signals keep coming.
#include <sys/wait.h>

#include "SimDevice.h"

namespace {

class StraySignalTest : public simdevice::SimDeviceTest {};

constexpr const char* kNotice = "Ignore SIGUSR1 without a stop request";
constexpr const char* kStopped = "StopThreadHandler with SIGUSR1";

// Senders of stray SIGUSR1. Threads send to the process (the kernel picks a
// thread that lets the signal through: only a device thread in its wait) and,
// when target is given, to the device thread itself; a child process sends to
// its parent. rounds 0 sends until Stop().
class Flood {
public:
    Flood(const pthread_t* target, int senders, int rounds, bool withProcess) {
        for (int i = 0; i < senders; ++i)
            m_Threads.emplace_back([this, target, rounds, i] {
                for (int n = 0; (rounds == 0 || n < rounds) && !m_Stop.load(); ++n) {
                    if (target != nullptr && (n + i) % 2 == 0)
                        pthread_kill(*target, SIGUSR1);
                    else
                        kill(getpid(), SIGUSR1);
                    if (rounds == 0) {
                        // A flood for as long as a stop takes leaves the
                        // thread it hits time to run between two signals:
                        // under qemu-user each one costs the target an
                        // emulated handler entry and return, and an unpaced
                        // flood from two threads held an ARMv5TE device
                        // thread in its handler past the 20 s bound.
                        usleep(50);
                    } else if (n % 64 == 0) {
                        sched_yield();
                    }
                }
            });
        if (withProcess) {
            const pid_t parent = getpid();
            m_Child = fork();
            if (m_Child == 0) {
                for (int n = 0; n < (rounds > 0 ? rounds : 10000); ++n)
                    kill(parent, SIGUSR1);
                _exit(0);
            }
        }
    }
    ~Flood() { Stop(); }
    void Stop() {
        m_Stop.store(true);
        for (auto& t : m_Threads)
            if (t.joinable())
                t.join();
        if (m_Child > 0) {
            int status = 0;
            waitpid(m_Child, &status, 0);
            m_Child = -1;
        }
    }

private:
    std::vector<std::thread> m_Threads;
    std::atomic<bool> m_Stop{false};
    pid_t m_Child = -1;
};

TEST_F(StraySignalTest, SignalFloodLeavesTouchWorkingAndTheStopStillWorks) {
    Attach(sim::UsbMultiTouch());
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));
    ASSERT_TRUE(TouchesComeThrough(3));
    {
        simdevice::Streamer streamer(*m_Carrier, m_Far, 100, Touch(1200, 3400));
        Flood flood(&m_Device->m_Thread, 3, 20000, true);
        flood.Stop();
    }
    DrainTouchFrames();
    EXPECT_TRUE(TouchesComeThrough(3)) << "no touch events after the flood";
    EXPECT_FALSE(LogCapture::Has(kStopped));
    // The flood is logged, once a period rather than once a signal. The
    // entry is written when the thread's wait next returns, which under an
    // emulator may come after the touches above.
    EXPECT_TRUE(WaitForLog(kNotice));
    const int notices = LogCapture::Count(kNotice);
    EXPECT_GE(notices, 1);
    EXPECT_LE(notices, 3);

    DeleteDevice();  // bounded: the real stop still reaches the thread
    EXPECT_EQ(1, LogCapture::Count(kStopped));
}

// The stop lands anywhere in the receive loop's cycle while reports stream
// and stray signals keep cutting its waits: every stop is taken, none is
// lost, and the thread serves until it.
TEST_F(StraySignalTest, StopWhileReportsAndStraySignalsStream) {
    for (int cycle = 0; cycle < 25; ++cycle) {
        LogCapture::Clear();
        Attach(sim::UsbMultiTouch());
        ASSERT_TRUE(WaitForLog("Entering DevRxLoop")) << "cycle " << cycle;
        {
            simdevice::Streamer streamer(*m_Carrier, m_Far, 100, Touch(300 + cycle * 100, 700));
            Flood flood(nullptr, 2, 0, false);
            int frames = 0;
            ASSERT_TRUE(simdevice::WaitUntil([&] {
                struct pollfd p = {ReaderFd(), POLLIN, 0};
                poll(&p, 1, 50);
                frames += DrainTouchFrames();
                return frames >= 1 + cycle % 5;
            })) << "cycle "
                << cycle;
            DeleteDevice();
            EXPECT_EQ(1, LogCapture::Count(kStopped)) << "cycle " << cycle;
        }
        Detach();
    }
}

// A thread on its way out after its stop takes no more SIGUSR1: the signals
// sent to the process (stray ones, the stopper's repeats) would otherwise all
// come to it, the one thread that lets them through, and a flood of them
// would hold up its end and the join of the stopper. Looked at on the thread
// itself as it writes its stop notice, while stray signals stream.
TEST_F(StraySignalTest, ThreadThatEndsOnItsStopTakesNoMoreSignals) {
    Attach(sim::UsbMultiTouch());
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));
    std::atomic<int> blocked{-1};
    LogCapture::HoldAt(kStopped, [&] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocked.store(sigismember(&mask, SIGUSR1));
    });
    {
        simdevice::Streamer streamer(*m_Carrier, m_Far, 100, Touch(1200, 3400));
        Flood flood(nullptr, 2, 0, false);
        DeleteDevice();
    }
    EXPECT_EQ(1, LogCapture::Count(kStopped));
    EXPECT_EQ(1, blocked.load()) << "SIGUSR1 still let through on the way out";
}

// The manager's thread sends commands to a device (the loopback command of
// the removal check). A SIGUSR1 that this thread took before is no stop of
// anything: its command gets its answer and the thread goes on.
TEST_F(StraySignalTest, SignalTakenByTheManagersThreadLeavesItsCommandAlone) {
    Attach(sim::UsbMultiTouch());
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));
    struct Call {
        CDeviceObject* device;
        std::atomic<int> result{-2};
        std::atomic<bool> done{false};
    } call;
    call.device = m_Device.get();
    pthread_t manager;
    ASSERT_EQ(0, pthread_create(
                     &manager, nullptr,
                     [](void* arg) -> void* {
                         auto* c = static_cast<Call*>(arg);
                         sigset_t usr1;
                         sigemptyset(&usr1);
                         sigaddset(&usr1, SIGUSR1);
                         pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
                         raise(SIGUSR1);  // taken here, by the stop handler
                         c->result.store(c->device->SetLoopback());
                         c->done.store(true);
                         return nullptr;
                     },
                     &call));
    {
        Watchdog guard(simdevice::kBoundMs / 1000, "the manager's command");
        pthread_join(manager, nullptr);
    }
    EXPECT_TRUE(call.done.load()) << "the manager's thread ended inside its command";
    EXPECT_EQ(0, call.result.load());
    EXPECT_FALSE(LogCapture::Has(kStopped));
    EXPECT_TRUE(TouchesComeThrough(1));
}

}  // namespace
