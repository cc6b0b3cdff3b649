// Collects the daemon's log entries (every category, routed to the system
// log) for tests that check what was logged. One capture at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/DebugLog.h"
#include "base/Platform.h"

class LogCapture {
public:
    LogCapture() {
        Clear();
        m_SavedBits = DebugEnableBits;
        m_SavedPosition = ShowDebugPosition;
        DebugEnableBits = 0xFFFFFFFFu;
        ShowDebugPosition = 1;
        plat::SetSystemLogHandler(&LogCapture::Record);
    }
    ~LogCapture() {
        plat::SetSystemLogHandler(nullptr);
        DebugEnableBits = m_SavedBits;
        ShowDebugPosition = m_SavedPosition;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
    }
    // Number of entries that contain text.
    static int Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(Mutex());
        return static_cast<int>(std::count_if(Lines().begin(), Lines().end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    static bool Has(const std::string& text) { return Count(text) > 0; }
    static std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Lines();
    }
    // Index of the first entry containing text at or after from, or -1.
    static int IndexOf(const std::string& text, int from = 0) {
        std::lock_guard<std::mutex> lock(Mutex());
        for (size_t i = static_cast<size_t>(from); i < Lines().size(); ++i)
            if (Lines()[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

    // Runs hold once, on the thread that logs the first entry containing
    // text, before that entry is recorded and outside the capture's lock:
    // a test catches a thread at a known point of its course (the log takes
    // no lock around the system log). Cleared by a later call.
    static void HoldAt(const std::string& text, std::function<void()> hold) {
        std::lock_guard<std::mutex> lock(Mutex());
        HoldText() = text;
        Hold() = std::move(hold);
    }

private:
    static void Record(int, const char*, const char* text) {
        const std::string line = text ? text : "";
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            if (Hold() && line.find(HoldText()) != std::string::npos)
                hold.swap(Hold());
        }
        if (hold)
            hold();
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(line);
    }
    static std::string& HoldText() {
        static std::string text;
        return text;
    }
    static std::function<void()>& Hold() {
        static std::function<void()> hold;
        return hold;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    uint32_t m_SavedBits;
    uint8_t m_SavedPosition;
};
