// The write / wait rhythm of the self-receive way against a scripted port:
// what the controller does after each wait decides what the daemon does next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "protocol/SelfRecv.h"

namespace {

// One step of the script per wait: what the port shows and whether the data
// read then is the awaited answer.
enum class Port { Silent, Answer, OtherData };

class ScriptedPort {
public:
    ScriptedPort(std::vector<Port> waits, std::vector<int> writeResults = {})
        : m_Waits(std::move(waits)), m_WriteResults(std::move(writeResults)) {}

    SelfRecvIo Io() { return SelfRecvIo{this, Write, Wait, Pump, Done, Pause}; }
    // W write, w short write, P pause, . empty wait, R read
    const std::string& Trace() const { return m_Trace; }

private:
    static ScriptedPort& Self(void* ctx) { return *static_cast<ScriptedPort*>(ctx); }
    static int Write(void* ctx, const uint8_t*, int length) {
        ScriptedPort& p = Self(ctx);
        const size_t i = p.m_Writes++;
        const int r = i < p.m_WriteResults.size() ? p.m_WriteResults[i] : length;
        p.m_Trace += r == length ? "W" : "w";
        return r;
    }
    static int Wait(void* ctx, int ms) {
        ScriptedPort& p = Self(ctx);
        EXPECT_EQ(kSelfRecvWaitMs, ms);
        const Port next = p.m_Next < p.m_Waits.size() ? p.m_Waits[p.m_Next++] : Port::Silent;
        p.m_Pending = next;
        if (next == Port::Silent)
            p.m_Trace += ".";
        return next == Port::Silent ? 0 : 1;
    }
    static void Pump(void* ctx) {
        ScriptedPort& p = Self(ctx);
        p.m_Trace += "R";
        if (p.m_Pending == Port::Answer)
            p.m_Done = true;
    }
    static bool Done(void* ctx) { return Self(ctx).m_Done; }
    static void Pause(void* ctx, int ms) {
        EXPECT_EQ(kShortWritePauseMs, ms);
        Self(ctx).m_Trace += "P";
    }

    std::vector<Port> m_Waits;
    std::vector<int> m_WriteResults;
    size_t m_Next = 0;
    size_t m_Writes = 0;
    Port m_Pending = Port::Silent;
    bool m_Done = false;
    std::string m_Trace;
};

struct ExchangeCase {
    const char* name;
    std::vector<Port> waits;
    std::vector<int> writeResults;
    const char* trace;
};

TEST(SelfRecvExchange, WritesAndWaitsByWhatThePortShows) {
    const ExchangeCase cases[] = {
        {"answer to the first write", {Port::Answer}, {}, "WR"},
        {"first answer lost", {Port::Silent, Port::Answer}, {}, "W.WR"},
        {"no answer: three writes, each waited for", {}, {}, "W.W.W."},
        {"other data first: wait again without writing", {Port::OtherData, Port::Answer}, {}, "WRR"},
        {"other data after the last write ends it",
         {Port::Silent, Port::Silent, Port::OtherData},
         {},
         "W.W.WR"},
        // A short write pauses, then waits before writing again.
        {"short write", {Port::Silent, Port::Answer}, {2}, "wP.WR"},
        {"failed writes use up the writes", {}, {-1, -1, -1}, "wP.wP.wP"},
    };
    for (const ExchangeCase& c : cases) {
        ScriptedPort port(c.waits, c.writeResults);
        const uint8_t command[4] = {0x03, 0x02, 0x39, 0x02};
        RunSelfRecvExchange(port.Io(), command, 4);
        EXPECT_EQ(c.trace, port.Trace()) << c.name;
    }
}

TEST(SelfRecvExchange, LogsTheCommandAndAShortWrite) {
    LogCapture log;
    ScriptedPort port({Port::Silent, Port::Answer}, {1});
    const uint8_t command[3] = {0x0A, 0x01, 0x44};
    RunSelfRecvExchange(port.Io(), command, 3);
    EXPECT_TRUE(log.Has("Write command to prot failed with ret = 1. The actually len = 3. Write again."));
    EXPECT_TRUE(log.Has("SelfRecv, write down command: [0A][01][44]"));
}

}  // namespace
