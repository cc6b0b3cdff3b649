// Bounds a step that must end (a thread stop, a join, a destructor) without
// running it on a helper thread: the step runs where the daemon runs it (the
// main thread stops device threads), and a watchdog ends the test program
// with a message when the step outlasts its bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
public:
    Watchdog(int seconds, const char* what) : m_What(what) {
        m_Thread = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (!m_Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Disarmed; })) {
                std::fprintf(stderr, "FAILED: %s did not end within %d s\n", m_What, seconds);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Disarmed = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const char* m_What;
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Disarmed = false;
    std::thread m_Thread;
};
