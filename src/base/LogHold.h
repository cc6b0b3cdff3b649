// Holding back the log entries of a pass that repeats: a loop that runs
// several times a second and usually finds the same thing logs what it
// found once, and again only when it changes.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HeldLogEntry {
    uint32_t category = 0;
    bool isError = false;
    timeval when{};
    std::string message;
    std::string errorText;  // "" for none
    // Something done rather than found (a write that happens once): always
    // written, and no part of what is compared.
    bool event = false;
};

// Between Begin and End, the entries of the calling thread are kept instead
// of written; End writes them, with their own times, unless they are the
// same (category, message and error text) as those of the previous pass; the
// pass's events are written in any case.
// One LogHold per repeating pass; used by one thread at a time.
class LogHold {
public:
    void Begin();
    void End();
    void Keep(HeldLogEntry&& entry);
    size_t Size() const { return m_Held.size(); }
    // Marks the entries kept since Size() gave from as events.
    void MarkEvents(size_t from);

private:
    // A pass that logs more than this is cut: its surplus is counted.
    static constexpr size_t kMaxHeldEntries = 256;
    std::vector<HeldLogEntry> m_Held;
    std::vector<HeldLogEntry> m_Last;
    unsigned m_Dropped = 0;
    unsigned m_LastDropped = 0;
};

// The hold of the calling thread, or nullptr when its entries are written at
// once.
LogHold* CurrentLogHold();
