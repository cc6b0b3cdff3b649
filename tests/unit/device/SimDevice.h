// The whole-device fixture with the verbs of the signal and clock tests: a
// touch in the controller's multi-touch form, and frames counted as they
// come out. Only the main, init and thread categories log: a flood of
// reports and signals with every category on would only make them slow.
#pragma once

#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "SimReports.h"
#include "common/WholeDevice.h"

namespace simdevice {

using whole::IoctlHandler;
using whole::kBoundMs;
using whole::OpenHandler;
using whole::Seam;
using whole::TheSeam;
using whole::WaitUntil;

// Sends one report from its own thread as fast as the port takes it, waiting
// at most waitMs for room between two, until it goes out of scope.
class Streamer {
public:
    Streamer(sim::Carrier& carrier, int far, int waitMs, sim::Bytes report) {
        m_Thread = std::thread([this, &carrier, report, far, waitMs] {
            while (!m_Stop.load()) {
                carrier.Send(report);
                struct pollfd p = {far, POLLOUT, 0};
                poll(&p, 1, waitMs);
            }
        });
    }
    ~Streamer() {
        m_Stop.store(true);
        m_Thread.join();
    }
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

private:
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
};

class SimDeviceTest : public whole::WholeDeviceTest {
protected:
    void SetUp() override {
        WholeDeviceTest::SetUp();
        DebugEnableBits = DBG_MAIN | DBG_INIT | DBG_THREAD;
    }

    // One touch report of the multi-touch form the controller declares.
    sim::Bytes Touch(int x, int y, bool down = true) {
        const uint16_t max = sim::LogicalMax(Controller().Profile(), 0x04);
        return sim::TwoContactReport({{0, down, x, y}}, max);
    }

    // Writes to the virtual touch device read since the last call that carry
    // a contact position; every other write (setup records, pen) is skipped.
    int DrainTouchFrames() {
        const int fd = ReaderFd();
        if (fd < 0)
            return 0;
        int frames = 0;
        struct input_event events[128];
        for (;;) {
            const ssize_t got = recv(fd, events, sizeof(events), MSG_DONTWAIT);
            if (got <= 0)
                break;
            if (size_t(got) % sizeof(events[0]) != 0)
                continue;
            const size_t count = size_t(got) / sizeof(events[0]);
            bool position = false;
            for (size_t i = 0; i < count; ++i)
                position |= events[i].type == EV_ABS &&
                            (events[i].code == ABS_MT_POSITION_X || events[i].code == ABS_X);
            if (position && events[count - 1].type == EV_SYN)
                ++frames;
        }
        return frames;
    }

    // Sends touches until at least want frames came out, bounded.
    bool TouchesComeThrough(int want, int boundMs = kBoundMs) {
        int frames = 0;
        int x = 100;
        return WaitUntil(
            [&] {
                x = x >= 4000 ? 100 : x + 37;
                Send(Touch(x, 2000));
                struct pollfd p = {ReaderFd(), POLLIN, 0};
                poll(&p, 1, 50);
                frames += DrainTouchFrames();
                return frames >= want;
            },
            boundMs);
    }

    int ReaderFd() {
        std::lock_guard<std::mutex> lock(TheSeam().mutex);
        return TheSeam().readers.empty() ? -1 : TheSeam().readers[0];
    }
};

}  // namespace simdevice
