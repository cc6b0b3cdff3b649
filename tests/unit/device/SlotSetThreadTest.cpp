// The slots a frame of the slot protocol carries, on the real receive loop:
// the simulated controller's wide reports reach the device thread over a
// hidraw-like socket pair and the frames come back from the touch device, a
// socket the test reads. Every frame must carry exactly the contacts that
// are down or lifting, in slot order, whatever slots they took before, up to
// the last slot of the contact tables.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimReports.h"
#include "UsbSocketPairTest.h"
#include "base/EnvironmentValues.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Signals.h"
#include "protocol/Series.h"
#include "report/TouchPoint.h"

namespace {

constexpr int kBoundMs = 10000;

// One write to the touch device, an event a line.
std::string NextWrite(int reader) {
    struct pollfd p = {reader, POLLIN, 0};
    if (poll(&p, 1, kBoundMs) <= 0)
        return "(no write)";
    struct input_event events[128];
    const ssize_t n = recv(reader, events, sizeof(events), MSG_DONTWAIT);
    std::string text;
    for (ssize_t i = 0; n > 0 && i < n / ssize_t(sizeof(events[0])); ++i)
        text += std::to_string(events[i].type) + " " + std::to_string(events[i].code) + " " +
                std::to_string(events[i].value) + "\n";
    return text;
}

// What the system must see of the contacts, and the frame it must get.
class Screen {
public:
    void touch(const sim::Contact& c) { m_Down[c.id] = c; }
    // The frame of the contacts down and of the one lifting; after it, the
    // lifting contact is gone.
    std::string frameLifting(int lifting) {
        std::map<int, const sim::Contact*> slots;
        for (const auto& down : m_Down)
            slots[down.first] = &down.second;
        const sim::Contact gone{lifting, false, 0, 0};
        if (lifting >= 0)
            slots[lifting] = &gone;
        std::string text;
        for (const auto& slot : slots) {
            text += Line(EV_ABS, ABS_MT_SLOT, slot.first);
            if (!slot.second->down) {
                text += Line(EV_ABS, ABS_MT_TRACKING_ID, -1);
                continue;
            }
            text += Line(EV_ABS, ABS_MT_TRACKING_ID, slot.first);
            text += Line(EV_ABS, ABS_MT_TOOL_TYPE, MT_TOOL_FINGER);
            text += Line(EV_ABS, ABS_MT_POSITION_X, slot.second->x);
            text += Line(EV_ABS, ABS_MT_POSITION_Y, slot.second->y);
        }
        m_Down.erase(lifting);
        return text + Line(EV_SYN, SYN_REPORT, 0);
    }
    std::string frame() { return frameLifting(-1); }

private:
    static std::string Line(int type, int code, int value) {
        return std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value) + "\n";
    }
    std::map<int, sim::Contact> m_Down;
};

class SlotSetThreadTest : public UsbSocketPairTest {
protected:
    void SetUp() override {
        UsbSocketPairTest::SetUp();
        if (HasFatalFailure())
            return;
        m_Record->device().DevParam.SupportPoints = kMaxContacts;  // every slot of the tables
        ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    }
    // One controller frame of these contacts; the system sees the touches.
    void send(const std::vector<sim::Contact>& contacts) {
        for (const sim::Contact& c : contacts)
            if (c.down)
                m_Screen.touch(c);
        for (const sim::Bytes& packet : sim::WideFrame(contacts, 4095))
            ASSERT_EQ(ssize_t(packet.size()), write(m_Port[1], packet.data(), packet.size()));
    }
    std::string nextWrite() { return NextWrite(m_Touch[1]); }
    // The position of contact id in a frame: different per contact, and
    // per round when round changes.
    static sim::Contact Finger(int id, int round = 0) {
        return {id, true, 100 + 150 * id + round, 3000 - 100 * id};
    }
    static sim::Contact Lift(int id) { return {id, false, 100 + 150 * id, 3000 - 100 * id}; }

    Screen m_Screen;
};

// Each slot on its own, the last one too: its touch, then its lift; a slot
// freed by its lift is in no later frame.
TEST_F(SlotSetThreadTest, EachSlotAloneTouchesAndLifts) {
    for (int id = 0; id < kMaxContacts; ++id) {
        SCOPED_TRACE("contact " + std::to_string(id));
        send({Finger(id)});
        ASSERT_EQ(m_Screen.frame(), nextWrite());
        send({Lift(id)});
        ASSERT_EQ(m_Screen.frameLifting(id), nextWrite());
    }
    // Far apart: the first and the last slot in one frame.
    send({Finger(0, 1), Finger(kMaxContacts - 1, 1)});
    EXPECT_EQ(m_Screen.frame(), nextWrite());
}

// Every slot down at once, then lifted one by one in an order that is
// neither rising nor falling: each frame carries the contacts still down and
// the one lifting, in slot order. Then slots of both ends touch again.
TEST_F(SlotSetThreadTest, AllSlotsDownThenLiftedInMixedOrder) {
    std::vector<sim::Contact> all;
    for (int id = 0; id < kMaxContacts; ++id)
        all.push_back(Finger(id));
    send(all);
    ASSERT_EQ(m_Screen.frame(), nextWrite());
    const int order[kMaxContacts] = {7, 0, 19, 3, 12, 18, 1, 10, 5, 16, 2, 14, 9, 17, 4, 11, 6, 15, 8, 13};
    for (int id : order) {
        SCOPED_TRACE("lift of contact " + std::to_string(id));
        send({Lift(id)});
        ASSERT_EQ(m_Screen.frameLifting(id), nextWrite());
    }
    send({Finger(0, 2), Finger(19, 2)});
    EXPECT_EQ(m_Screen.frame(), nextWrite());
}

// The release when the controller goes away lifts the contacts down, each
// with a frame of its own that still carries the others; the slots it freed
// are in no frame after it.
TEST_F(SlotSetThreadTest, ReleaseLiftsEveryContactDownAndFreesItsSlot) {
    const int down[] = {0, 5, 13, kMaxContacts - 1};
    std::vector<sim::Contact> contacts;
    for (int id : down)
        contacts.push_back(Finger(id));
    send(contacts);
    ASSERT_EQ(m_Screen.frame(), nextWrite());
    m_Record->device().ReleaseAllContacts();
    for (int id : down) {
        SCOPED_TRACE("lift of contact " + std::to_string(id));
        ASSERT_EQ(m_Screen.frameLifting(id), nextWrite());
    }
    send({Finger(2, 3)});
    EXPECT_EQ(m_Screen.frame(), nextWrite());
}

}  // namespace
