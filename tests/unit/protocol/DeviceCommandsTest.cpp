// The controller commands on a device object: the bytes on the wire by
// interface, how each answer is judged, and the two ways of waiting.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>

#include "DeviceFixture.h"
#include "common/LogCapture.h"
#include "protocol/CommandMerge.h"

namespace {

using Rule = CommandController::Rule;

// A silent controller counts as running application firmware: the result is 0 after three
// attempts. An answer ending in 1 means boot firmware and also sets the series. An answer of the
// wrong form gives -1 and leaves IAPType at 0.
TEST(DevGetIAPType, AnswerForms) {
    struct Case {
        const char* name;
        std::vector<Bytes> answers;  // empty: the controller stays silent
        int result;
        uint8_t iapType;
        int32_t series;
        // One command when the hook claims the first answer, three when no attempt was claimed.
        size_t writes;
    };
    const Case cases[] = {
        {"no answer at all", {}, 0, IAP_FW, SERIES_UNKNOWN, 3},
        {"application firmware", {{0x03, 0x04, 0x39, 0x04, 0x00, 0x00}}, 0, IAP_FW, SERIES_UNKNOWN, 1},
        {"boot firmware", {{0x03, 0x04, 0x39, 0x04, 0x00, 0x01}}, 0, IAP_BFW, SERIES_BFW, 1},
        // Not claimed by the hook: the command is asked again, then judged.
        {"unexpected form", {{0x03, 0x02, 0x39, 0x00}}, -1, 0, SERIES_UNKNOWN, 3},
    };
    for (const Case& c : cases) {
        DeviceFixture f(DEV_USB);
        // Without a rule the simulated controller does not answer this command, which is how the
        // silent case is made.
        if (!c.answers.empty())
            f.Controller().Add(Rule{{0x03, 0x02, 0x39, 0x02}, c.answers});
        EXPECT_EQ(c.result, f.Device().DevGetIAPType()) << c.name;
        EXPECT_EQ(c.iapType, f.Device().m_Identity.IAPType) << c.name;
        EXPECT_EQ(c.series, f.Device().m_Series) << c.name;
        EXPECT_EQ(0, f.Device().m_Port.Hooks.SelfHookCmd) << "hook cleared: " << c.name;
        EXPECT_EQ(c.writes, f.Controller().Commands().size()) << c.name;
    }
}

struct Identity {
    // An empty version stands for a controller that does not answer the version query at all, not
    // for one that sends an empty text.
    std::string type, model, version;
};

// A PCAP controller answers each text in one report.
std::vector<Bytes> UsbWholeAnswer(uint8_t cmd, const std::string& text) {
    // The length byte counts the command and the text but not the two bytes in front: "M600" goes
    // out as 0x03, 0x05, 'E' and four characters. With a length above 4 the merge passes the
    // report on whole, even before the controller is known to be a PCAP one.
    Bytes report = {0x03, static_cast<uint8_t>(text.size() + 1), cmd};
    report.insert(report.end(), text.begin(), text.end());
    return {report};
}

// The three query letters are 'F' for the type, 'E' for the model and 'D' for the version. Call it
// before the query runs, since the device reads its answers from these rules.
void AnswerIdentity(DeviceFixture& f, const Identity& id) {
    f.Controller().Add(Rule{{0x03, 0x01, 'F'}, UsbTextAnswer('F', id.type)});
    f.Controller().Add(Rule{{0x03, 0x01, 'E'}, UsbTextAnswer('E', id.model)});
    if (!id.version.empty())
        f.Controller().Add(Rule{{0x03, 0x01, 'D'}, UsbTextAnswer('D', id.version)});
}

TEST(DevGetControllerInfo, ReadsTheTextsAndDerivesTheSeries) {
    DeviceFixture f(DEV_USB);
    f.Controller().Add(Rule{{0x03, 0x01, 'F'}, UsbWholeAnswer('F', "PCAP6 A")});
    f.Controller().Add(Rule{{0x03, 0x01, 'E'}, UsbWholeAnswer('E', "M600")});
    f.Controller().Add(Rule{{0x03, 0x01, 'D'}, UsbWholeAnswer('D', "1.12")});
    // Set by hand because DevGetIAPType is not run here. The value comes back as "IAP:1" in the
    // log line.
    f.Device().m_Identity.IAPType = IAP_FW;
    LogCapture log;
    f.Device().DevGetControllerInfo();
    EXPECT_STREQ("PCAP6 A", f.Device().m_Identity.TypeName);
    EXPECT_STREQ("M600", f.Device().m_Identity.ModelName);
    EXPECT_STREQ("1.12", f.Device().m_Identity.FWVersion);
    // Learned from the type text. The merge needs this flag to copy the short reports of such a
    // controller whole instead of taking them for the start of a longer answer.
    EXPECT_EQ(1, f.Device().m_Port.Merge.IsPCAP);
    EXPECT_EQ(SERIES_PCAP_6000, f.Device().m_Series);
    EXPECT_TRUE(log.Has("Type:PCAP6 A, Model:M600 , Version:1.12, IAP:1"));
    // The type name is asked for twice: once for the PCAP test, once for the record.
    int typeQueries = 0;
    for (const Bytes& c : f.Controller().Commands())
        typeQueries += c == Bytes{0x03, 0x01, 'F'};
    EXPECT_EQ(2, typeQueries);
}

// For the type "COV-88" the model that was read is replaced by a fixed name, so the 100 letters
// sent do not appear. For "DRW" the model is kept but cut to 63 characters, leaving room for the
// ending zero.
TEST(DevGetControllerInfo, CutsLongTextsAndRenamesCovaltModels) {
    DeviceFixture f(DEV_USB);
    AnswerIdentity(f, {"COV-88", std::string(100, 'M'), "2.0"});
    f.Device().DevGetControllerInfo();
    EXPECT_STREQ("Q7315", f.Device().m_Identity.ModelName);
    EXPECT_EQ(SERIES_COVALT, f.Device().m_Series);
    EXPECT_EQ(0, f.Device().m_Port.Merge.IsPCAP);
    // A second fixture, so that neither the rules nor the identity of the first device reach this
    // half.
    DeviceFixture g(DEV_USB);
    AnswerIdentity(g, {"DRW", std::string(100, 'H'), "1.0"});
    g.Device().DevGetControllerInfo();
    EXPECT_EQ(std::string(63, 'H'), g.Device().m_Identity.ModelName);
}

// Type and model are answered here, yet a missing version discards them too: all three texts
// become "UNKNOWN", and the series with them.
TEST(DevGetControllerInfo, NoFirmwareVersionMeansUnknown) {
    DeviceFixture f(DEV_USB);
    AnswerIdentity(f, {"PCAP4610", "PCAP", ""});
    f.Device().m_Identity.IAPType = IAP_FW;
    LogCapture log;
    f.Device().DevGetControllerInfo();
    EXPECT_STREQ("UNKNOWN", f.Device().m_Identity.TypeName);
    EXPECT_STREQ("UNKNOWN", f.Device().m_Identity.ModelName);
    EXPECT_STREQ("UNKNOWN", f.Device().m_Identity.FWVersion);
    EXPECT_EQ(SERIES_UNKNOWN, f.Device().m_Series);
    EXPECT_EQ(1, f.Device().m_Port.Merge.IsPCAP);  // from the first type query
    EXPECT_TRUE(log.Has("Type:UNKNOWN, Model:UNKNOWN , Version:UNKNOWN, IAP:1"));
}

// The length byte counts the command letter, so 1 means that no character follows. This is a
// success with an empty text, unlike an answer that carries another command's letter, which gives
// -1.
TEST(TextQuery, SerialAnswerWithLengthOneIsAnEmptyText) {
    DeviceFixture f(DEV_RS232);
    f.Controller().Add(Rule{{0x0A, 0x01, 'D'}, {{0x0A, 0x01, 'D'}}});
    char text[64] = {};
    EXPECT_EQ(0, f.Device().GetFWVersion(text));
    EXPECT_STREQ("", text);
    // Answers of another command leave the text alone.
    f.Controller().Add(Rule{{0x0A, 0x01, 'E'}, {{0x0A, 0x02, 'F', 'X'}}});
    // A recognisable start value shows that a refused answer does not even clear the caller's
    // buffer.
    char model[64] = "kept";
    EXPECT_EQ(-1, f.Device().GetModelName(model));
    EXPECT_STREQ("kept", model);
}

TEST(GetEEData, JudgesHeaderCommandAndAddress) {
    struct Case {
        Bytes answer;
        int result;
        uint16_t word;
    };
    // The word arrives low byte first: 0x34 0x12 is 0x1234. The second answer differs in the
    // address alone, 0x38 instead of the 0x39 asked for, and must be refused.
    const Case cases[] = {
        {{0x03, 0x04, 0x43, 0x39, 0x34, 0x12}, 0, 0x1234},
        {{0x03, 0x04, 0x43, 0x38, 0x34, 0x12}, -1, 0xBEEF},
    };
    for (const Case& c : cases) {
        DeviceFixture f(DEV_USB);
        f.Controller().Add(Rule{{0x03, 0x02, 0x43, 0x39}, {c.answer}});
        // Neither answer contains this value, so finding it afterwards proves that a failed read
        // did not write through the pointer.
        uint16_t word = 0xBEEF;
        EXPECT_EQ(c.result, f.Device().GetEEData(0x39, &word));
        EXPECT_EQ(c.word, word);
    }
}

TEST(DisableRCLKFunction, RewritesTheFormatWithTheControlBitCleared) {
    struct Case {
        const char* name;
        int32_t series;
        std::vector<Rule> rules;
        Bytes sent;
    };
    // The control bit is bit 7 of the fifth byte: 0x81 read back goes out as 0x01 and the 0x32
    // behind it is kept. In the EEPROM case the word's low byte 0x05 is used and the last byte is
    // 0. If the read is not answered, the start values 0x01 0x32 are sent, or 0x01 0x00 for
    // SERIES_COVALT.
    const Case cases[] = {
        {"read back from the controller",
         SERIES_PCAP_4610,
         {Rule{{0x03, 0x04, 0x35, 0x07}, {{0x03, 0x04, 0x33, 0x07, 0x81, 0x32}}}},
         {0x03, 0x04, 0x34, 0x07, 0x01, 0x32}},
        {"controller keeps silent: start values", SERIES_PCAP_4610, {}, {0x03, 0x04, 0x34, 0x07, 0x01, 0x32}},
        {"series 2 from its EEPROM word",
         SERIES_COVALT,
         {Rule{{0x03, 0x02, 0x43, 0x39}, {{0x03, 0x04, 0x43, 0x39, 0x05, 0x01}}}},
         {0x03, 0x04, 0x34, 0x07, 0x05, 0x00}},
        {"series 2 without its EEPROM word", SERIES_COVALT, {}, {0x03, 0x04, 0x34, 0x07, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        DeviceFixture f(DEV_USB);
        f.Device().m_Series = c.series;
        for (const Rule& r : c.rules)
            f.Controller().Add(r);
        // Answers the rewrite itself, in every case. The silence in two of the cases concerns the
        // read before it.
        f.Controller().Add(Rule{{0x03, 0x04, 0x34, 0x07}, {{0x03, 0x04, 0x33, 0x07, 0x01, 0x32}}});
        EXPECT_EQ(0, f.Device().DisableRCLKFunction()) << c.name;
        const std::vector<Bytes> commands = f.Controller().Commands();
        ASSERT_FALSE(commands.empty()) << c.name;
        // Reads come before the rewrite, and their number depends on whether they were answered,
        // so the last command is compared and not one at a fixed place.
        EXPECT_EQ(c.sent, commands.back()) << c.name;
    }
}

// 0x81 comes apart into control 1 (bit 7) and id 1 (the bits below), and the byte after it is the
// count, 0x32. The request fills those two places with 0xFF and 0x00.
TEST(GetRCLKFormat, SplitsTheFormatByte) {
    DeviceFixture f(DEV_USB);
    f.Controller().Add(Rule{{0x03, 0x04, 0x35}, {{0x03, 0x04, 0x33, 0x07, 0x81, 0x32}}});
    uint8_t id = 0, control = 0, count = 0;
    ASSERT_EQ(0, f.Device().GetRCLKFormat(&id, &control, &count));
    EXPECT_EQ(1, id);
    EXPECT_EQ(1, control);
    EXPECT_EQ(0x32, count);
    EXPECT_EQ((Bytes{0x03, 0x04, 0x35, 0x07, 0xFF, 0x00}), f.Controller().Commands().at(0));
}

TEST(SetFeature, FixedBlockOnUsbByKernel) {
    for (int shift : {0, 1}) {
        DeviceFixture f(DEV_USB);
        // CmdShiftLength does not belong to the device object. A test whose bytes depend on it
        // therefore sets it itself, after the fixture is built and before the command goes out.
        CmdShiftLength = shift;
        const Bytes expected = shift ? Bytes{0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00}
                                     : Bytes{0x05, 0x02, 0x00, 0x00, 0x00, 0x00};
        // The result counts the bytes written, the zero in front included: 6 without the shift, 7
        // with it.
        EXPECT_EQ(static_cast<int>(expected.size()), f.Device().SetFeature());
        // The write arrives as one report, and nothing answers it.
        ASSERT_TRUE(f.Controller().WaitForWrites(1));
        ASSERT_EQ(1u, f.Controller().Writes().size());
        EXPECT_EQ(expected, f.Controller().Writes()[0]);
    }
}

TEST(SelfRecvWrite, ShiftByteBothEndPadsUsbCommands) {
    DeviceFixture f(DEV_USB);
    f.Settings().ShiftByteBothEnd = 1;
    // The rule is written for the bare command and still matches the padded one. The padding can
    // be seen in Writes(), which keeps the bytes as they came: three command bytes become five.
    f.Controller().Add(Rule{{0x03, 0x01, 'D'}, UsbTextAnswer('D', "1.0")});
    char text[64] = {};
    EXPECT_EQ(0, f.Device().GetFWVersion(text));
    ASSERT_FALSE(f.Controller().Writes().empty());
    EXPECT_EQ((Bytes{0x00, 0x03, 0x01, 'D', 0x00}), f.Controller().Writes()[0]);
}

TEST(SelfRecvWrite, FirstAnswerLostIsAskedAgain) {
    DeviceFixture f(DEV_USB);
    Rule rule{{0x03, 0x02, 0x43, 0x39}, {{0x03, 0x04, 0x43, 0x39, 0x34, 0x12}}};
    // The controller swallows its first answer to this command, so the second attempt is the one
    // that succeeds, and two commands are counted.
    rule.lose = 1;
    f.Controller().Add(rule);
    uint16_t word = 0;
    EXPECT_EQ(0, f.Device().GetEEData(0x39, &word));
    EXPECT_EQ(0x1234, word);
    EXPECT_EQ(2u, f.Controller().Commands().size());
}

// Drives the wait by hand, in the order a command uses: clear the buffers, register the hook,
// write and wait, then take the hook away. SelfRecvDone is still readable after that and tells
// whether an answer was claimed.
TEST(SelfRecvWrite, NoAnswerWritesThreeTimesAndLeavesTheBufferZero) {
    DeviceFixture f(DEV_USB);
    CDeviceObject& d = f.Device();
    d.ClearCommandBuffers();
    const Bytes command = {0x03, 0x02, 0x43, 0x39};
    d.RegisSelfHookCmd(0x43, kAnySubCode);
    d.SelfRecvWrite(command.data(), static_cast<int>(command.size()));
    d.UnRegisSelfHookCmd(0x43, kAnySubCode);
    EXPECT_EQ(0, d.m_Port.Hooks.SelfRecvDone);
    // Waits until the third write has been taken by the controller; the size check below then
    // makes sure that there was no fourth.
    ASSERT_TRUE(f.Controller().WaitForWrites(3));
    const std::vector<Bytes> writes = f.Controller().Writes();
    ASSERT_EQ(3u, writes.size());
    for (const Bytes& w : writes)
        EXPECT_EQ(command, w);
    EXPECT_EQ(Bytes(sizeof d.m_Port.Buffers.RecvBuf, 0),
              Bytes(d.m_Port.Buffers.RecvBuf, d.m_Port.Buffers.RecvBuf + sizeof d.m_Port.Buffers.RecvBuf));
}

TEST(SelfRecvWrite, RefusedWriteIsLoggedAndWrittenAgainOnceAControllerThreadDrainsThePort) {
    // A sequenced-packet socket takes a write whole or not at all, so a
    // count short of the length comes here as a refused write (-1) on a port
    // whose queue is full. Nobody reads the port until the refusal is logged.
    DeviceFixture f(DEV_USB);
    CDeviceObject& d = f.Device();
    d.ClearCommandBuffers();
    PortPair port;
    ASSERT_GE(port.daemon, 0);
    // 64 bytes of 0xFF cannot be mistaken for the four-byte command when the controller thread
    // empties the queue.
    const Bytes filler(64, 0xFF);
    // Stops at the first write that is refused. From then on the queue is full, and the command's
    // first write must fail as well.
    while (write(port.daemon, filler.data(), filler.size()) > 0) {
    }
    d.m_Port.Port_fd = port.daemon;
    const Bytes command = {0x03, 0x02, 0x43, 0x39};
    const Bytes answer = {0x03, 0x04, 0x43, 0x39, 0x34, 0x12};
    LogCapture log;
    Bytes received;
    std::thread controller([&] {
        // If the message never comes, the thread starts to drain after ten seconds anyway, so the
        // test ends with a failed check and not with a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!log.Has("Write command to prot failed") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Empties the queue; the first datagram that is no filler is the command.
        while (received.empty()) {
            // The wait is bounded too: when nothing arrives within ten seconds the thread gives
            // up, received stays empty, and the comparison with the command fails.
            struct pollfd pfd = {port.controller, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0)
                return;
            uint8_t buf[256];
            const ssize_t n = read(port.controller, buf, sizeof buf);
            if (n > 0 && Bytes(buf, buf + n) != filler)
                received.assign(buf, buf + n);
        }
        (void)!write(port.controller, answer.data(), answer.size());
    });
    d.RegisSelfHookCmd(0x43, kAnySubCode);
    d.SelfRecvWrite(command.data(), static_cast<int>(command.size()));
    d.UnRegisSelfHookCmd(0x43, kAnySubCode);
    // received is filled by the other thread without a lock, so it may be read only after this
    // join.
    controller.join();
    // port is declared after f and therefore destroyed before it. The device must not keep the
    // descriptor beyond that point.
    d.m_Port.Port_fd = -1;
    EXPECT_TRUE(log.Has("Write command to prot failed with ret = -1. The actually len = 4. Write again."));
    EXPECT_EQ(command, received);
    EXPECT_EQ(1, d.m_Port.Hooks.SelfRecvDone);
    EXPECT_EQ(answer, Bytes(d.m_Port.Buffers.RecvBuf, d.m_Port.Buffers.RecvBuf + answer.size()));
}

// The result is 0 whatever the controller does. What it did shows in the number of writes, one for
// a claimed answer and three otherwise, and in the logged head of the receive buffer. That buffer
// holds an unclaimed answer as well, as the 0x33 case shows.
TEST(SetRawFormat, SentThroughTheSelfHookAndItsAnswerOnlyLogged) {
    struct Case {
        const char* name;
        uint8_t iface;
        std::vector<Bytes> answers;  // empty: the controller stays silent
        size_t writes;
        const char* logged;
    };
    const Case cases[] = {
        {"echo of the command", DEV_USB, {{0x03, 0x02, 0x34, 0x00}}, 1, "RecvBuf = [03][02][34][00][00][00]"},
        // The hook is the command's own byte; a format answer does not end the wait.
        {"format answer", DEV_USB, {{0x03, 0x02, 0x33, 0x00}}, 3, "RecvBuf = [03][02][33][00][00][00]"},
        {"no answer", DEV_USB, {}, 3, "RecvBuf = [00][00][00][00][00][00]"},
        {"serial echo", DEV_RS232, {{0x0A, 0x02, 0x34, 0x00}}, 1, "RecvBuf = [0A][02][34][00][00][00]"},
    };
    for (const Case& c : cases) {
        DeviceFixture f(c.iface);
        // 0x03 on USB and 0x0A on the serial line. Taking it from the device lets one rule and one
        // comparison serve both interfaces.
        const uint8_t hdr = f.Device().m_Port.Merge.CmdHeader;
        if (!c.answers.empty())
            f.Controller().Add(Rule{{hdr, 0x02, 0x34, 0x00}, c.answers});
        LogCapture log;
        EXPECT_EQ(0, f.Device().SetRawFormat()) << c.name;
        EXPECT_TRUE(log.Has(c.logged)) << c.name;
        EXPECT_EQ(0, f.Device().m_Port.Hooks.SelfHookCmd) << "hook cleared: " << c.name;
        ASSERT_TRUE(f.Controller().WaitForWrites(c.writes)) << c.name;
        const std::vector<Bytes> writes = f.Controller().Writes();
        EXPECT_EQ(c.writes, writes.size()) << c.name;
        for (const Bytes& w : writes)
            EXPECT_EQ((Bytes{hdr, 0x02, 0x34, 0x00}), w) << c.name;
    }
}

TEST(InvalidPort, CommandsFailWithoutWriting) {
    DeviceFixture f(DEV_USB);
    // Descriptor 0 is treated as no port, so the commands give up before they wait for anything.
    f.Device().m_Port.Port_fd = 0;
    LogCapture log;
    char text[64] = {};
    uint16_t word = 0;
    uint8_t a = 0, b = 0, c = 0;
    CDeviceObject& d = f.Device();
    EXPECT_EQ(-1, d.GetFWVersion(text));
    EXPECT_EQ(-1, d.CheckControllerType(text));
    EXPECT_EQ(-1, d.SetFeature());
    EXPECT_EQ(-1, d.SetLoopback());
    EXPECT_EQ(-1, d.SetFormat(1));
    EXPECT_EQ(-1, d.SetLoopbackInside());
    EXPECT_EQ(-1, d.GetEEData(0x39, &word));
    EXPECT_EQ(-1, d.SetRCLKFormat(1, 0, 0x32));
    EXPECT_EQ(-1, d.GetRCLKFormat(&a, &b, &c));
    EXPECT_EQ(-1, d.SetRawFormat());
    // One line for each of the ten calls above. A call added to or taken from this list changes
    // the number.
    EXPECT_EQ(10, log.Count("m_Port_fd=0 is invalid"));
    EXPECT_TRUE(log.Has("Leave GetFWVersion"));
    EXPECT_TRUE(log.Has("Leave SetRawFormat"));
}

// ---- the signalled way, answered by a receive loop on another thread ----

TEST(SignalledCommandThread, SetFormatAnsweredThroughTheReceiveLoop) {
    DeviceFixture f(DEV_USB);
    CmdShiftLength = 0;
    // The wrong format is not this command's answer; the right one follows.
    f.Controller().Add(Rule{{0x03, 0x02, 0x34, 0x01}, {{0x03, 0x02, 0x33, 0x00}, {0x03, 0x02, 0x33, 0x01}}});
    // The signalled commands do not read the port themselves. The loop has to run before
    // SetFormat, or nobody would deliver the answer and wake it.
    f.StartReceiveLoop();
    EXPECT_EQ(0, f.Device().SetFormat(1));
    f.StopReceiveLoop();
    // One write means that the answer with the wrong format neither ended the wait nor caused
    // another attempt.
    ASSERT_EQ(1u, f.Controller().Writes().size());
    EXPECT_EQ((Bytes{0x03, 0x02, 0x34, 0x01, 0x00, 0x00}), f.Controller().Writes()[0]);
    EXPECT_EQ(0, f.Device().m_Port.Hooks.SigHookCmd);
}

TEST(SignalledCommandThread, SetFormatBytesByInterfaceAndKernelShift) {
    struct Case {
        const char* name;
        uint8_t iface;
        int shift;
        Bytes sent;
    };
    // On USB two zero bytes follow the four command bytes, and the shift puts one more in front,
    // which makes seven. On RS-232 the command stays at four bytes with either shift.
    const Case cases[] = {
        {"USB, one zero byte in front", DEV_USB, 1, {0x00, 0x03, 0x02, 0x34, 0x01, 0x00, 0x00}},
        {"RS-232: its own four bytes", DEV_RS232, 0, {0x0A, 0x02, 0x34, 0x01}},
        {"RS-232 ignores the kernel shift", DEV_RS232, 1, {0x0A, 0x02, 0x34, 0x01}},
    };
    for (const Case& c : cases) {
        DeviceFixture f(c.iface);
        CmdShiftLength = c.shift;
        const uint8_t hdr = f.Device().m_Port.Merge.CmdHeader;
        // The rule names the command without the shift byte, although the first case sends it with
        // one.
        f.Controller().Add(Rule{{hdr, 0x02, 0x34, 0x01}, {{hdr, 0x02, 0x33, 0x01}}});
        f.StartReceiveLoop();
        EXPECT_EQ(0, f.Device().SetFormat(1)) << c.name;
        f.StopReceiveLoop();
        const std::vector<Bytes> writes = f.Controller().Writes();
        ASSERT_EQ(1u, writes.size()) << c.name;
        EXPECT_EQ(c.sent, writes[0]) << c.name;
    }
}

TEST(SignalledCommandThread, SetFormatAnsweredOnlyWithTheWrongFormatFails) {
    DeviceFixture f(DEV_USB);
    CmdShiftLength = 0;
    int pipe[2];
    // The pipe takes the place of the tool. Non-blocking, so that a read with nothing in it
    // returns at once instead of stopping the test.
    ASSERT_EQ(0, pipe2(pipe, O_NONBLOCK));
    f.Device().m_Tool.fdPipeOut = pipe[1];
    const Bytes wrong = {0x03, 0x02, 0x33, 0x00};
    f.Controller().Add(Rule{{0x03, 0x02, 0x34, 0x01}, {wrong}});
    f.StartReceiveLoop();
    const int result = f.Device().SetFormat(1);
    f.StopReceiveLoop();
    // The hook (0x33, 1) never claims the answer: every attempt waits out its
    // time-out, and the last wait's error is the result.
    EXPECT_EQ(ETIMEDOUT, result);
    EXPECT_EQ(3u, f.Controller().Writes().size());
    EXPECT_EQ(0, f.Device().m_Port.Handshake.SignalCount);
    EXPECT_EQ(0, f.Device().m_Port.Hooks.SigHookCmd);
    // Each wrong answer went on to the tool instead.
    uint8_t got[64] = {};
    // Three attempts drew three wrong answers of four bytes each, and one read returns them joined
    // together: 3 * 4 = 12.
    ASSERT_EQ(12, read(pipe[0], got, sizeof got));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wrong, Bytes(got + 4 * i, got + 4 * i + 4)) << "answer " << i;
    // The device lets go of the write end before it is closed, so that nothing can be sent to a
    // stale descriptor.
    f.Device().m_Tool.fdPipeOut = -1;
    close(pipe[0]);
    close(pipe[1]);
}

TEST(SignalledCommandThread, PacketRightAfterTheSignalDoesNotChangeTheJudgedAnswer) {
    // The receive path takes m_Port.Handshake.Mutex again for the next packet before the
    // woken waiter gets it back. The test holds the (recursive) mutex across
    // the signal and the next packet, which forces that order.
    DeviceFixture f(DEV_USB);
    CDeviceObject& d = f.Device();
    // The mutex may be replaced here because no other thread uses it yet: no receive loop is
    // started and the waiter does not exist so far.
    pthread_mutex_destroy(&d.m_Port.Handshake.Mutex);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // ParseCmdPacket takes this mutex itself. With an ordinary one, the test thread would block on
    // the lock it already holds.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&d.m_Port.Handshake.Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // Registered before the waiter starts, so that the hook is in place when the packets are
    // parsed further down.
    d.RegisSigHookCmd(0x33, 0x01);
    // As large as the receive buffer, since TimedWaitSignal hands the judged answer over in it.
    uint8_t answer[sizeof d.m_Port.Buffers.RecvBuf] = {};
    int waited = -2;
    std::thread waiter([&] { waited = d.TimedWaitSignal(10, 0, answer); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // WaitCount is read under the mutex. If it is not 0 while the test can hold the lock, the
        // waiter has given the mutex up inside its wait, and the coming signal will find it there.
        pthread_mutex_lock(&d.m_Port.Handshake.Mutex);
        const bool inside = d.m_Port.Handshake.WaitCount != 0;
        pthread_mutex_unlock(&d.m_Port.Handshake.Mutex);
        if (inside || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::yield();
    }
    const uint8_t right[] = {0x03, 0x02, 0x33, 0x01};
    // Sub-code 0 does not fit the hook (0x33, 0x01), so this packet is not an answer. It must not
    // replace the bytes already signalled either.
    const uint8_t later[] = {0x03, 0x02, 0x33, 0x00};
    // From here to the unlock the woken waiter cannot go on. Both packets are therefore parsed
    // before it gets to look at its answer, which is the order that needs testing.
    pthread_mutex_lock(&d.m_Port.Handshake.Mutex);
    d.ParseCmdPacket(right, sizeof right);
    d.ParseCmdPacket(later, sizeof later);
    pthread_mutex_unlock(&d.m_Port.Handshake.Mutex);
    // waited and answer are written by the waiter and may be read only once it has ended.
    waiter.join();
    d.UnRegisSigHookCmd(0x33, 0x01);
    EXPECT_EQ(0, waited);
    EXPECT_EQ(Bytes(right, right + 4), Bytes(answer, answer + 4));
}

TEST(SignalledCommandThread, LeftOverSignalDoesNotFailTheNextCommand) {
    DeviceFixture f(DEV_USB);
    CmdShiftLength = 0;
    // If this count were taken for the new command's answer, the wait would end before the
    // controller had replied. Success with a single write shows that the stale signal was not
    // used.
    f.Device().m_Port.Handshake.SignalCount = 1;  // a late answer to an earlier command
    f.Controller().Add(Rule{{0x03, 0x02, 0x34, 0x01}, {{0x03, 0x02, 0x33, 0x01}}});
    f.StartReceiveLoop();
    EXPECT_EQ(0, f.Device().SetFormat(1));
    f.StopReceiveLoop();
    EXPECT_EQ(1u, f.Controller().Writes().size());
}

// On the serial line the three command bytes are written one by one. The first answer is lost, so
// the whole command goes out a second time.
TEST(SignalledCommandThread, SerialLoopbackGoesOutBytewiseAndRetriesALostAnswer) {
    DeviceFixture f(DEV_RS232);
    Rule rule{{0x0A, 0x01, 0x41}, {{0x0A, 0x01, 0x41}}};
    rule.lose = 1;
    f.Controller().Add(rule);
    f.StartReceiveLoop();
    EXPECT_EQ(0, f.Device().SetLoopback());
    f.StopReceiveLoop();
    const std::vector<Bytes> writes = f.Controller().Writes();
    ASSERT_EQ(6u, writes.size());  // two attempts of three one-byte writes
    // i % 3 picks the byte within an attempt: writes 0 and 3 are 0x0A, 1 and 4 are 0x01, 2 and 5
    // are 0x41.
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ((Bytes{Bytes{0x0A, 0x01, 0x41}[i % 3]}), writes[i]) << "write " << i;
}

TEST(SignalledCommandThread, LoopbackWithoutAnswerTimesOut) {
    DeviceFixture f(DEV_RS232);
    f.StartReceiveLoop();
    // 110 is ETIMEDOUT on Linux, the error of the last wait. The nine writes below are three
    // attempts of three single bytes.
    EXPECT_EQ(110, f.Device().SetLoopback());
    f.StopReceiveLoop();
    EXPECT_EQ(9u, f.Controller().Writes().size());
}

// ---- routing of packets that no command waits for ----

TEST(ParseCmdPacket, UnclaimedPacketsGoToTheTool) {
    DeviceFixture f(DEV_USB);
    int pipe[2];
    ASSERT_EQ(0, pipe2(pipe, O_NONBLOCK));
    f.Device().m_Tool.fdPipeOut = pipe[1];
    // Bytes 2 and 3, here 0x36 and 0x10, are the command and sub-code that the hooks are compared
    // with. The hooks registered further down are chosen to fit them.
    const uint8_t packet[] = {0x03, 0x03, 0x36, 0x10, 0x20};
    // Called directly, without a receive loop, so the result can be read from the pipe as soon as
    // the call returns.
    f.Device().ParseCmdPacket(packet, sizeof packet);
    uint8_t got[64] = {};
    EXPECT_EQ(5, read(pipe[0], got, sizeof got));
    EXPECT_EQ(Bytes(packet, packet + 5), Bytes(got, got + 5));
    // A packet claimed by the self hook stays with its command.
    f.Device().RegisSelfHookCmd(0x36, kAnySubCode);
    f.Device().ParseCmdPacket(packet, sizeof packet);
    EXPECT_EQ(1, f.Device().m_Port.Hooks.SelfRecvDone);
    // The pipe was emptied by the read before, so -1 from the non-blocking read means that the
    // tool was given nothing new.
    EXPECT_EQ(-1, read(pipe[0], got, sizeof got));
    // Claimed by both hooks: the signal path wins, the self flag is untouched.
    f.Device().m_Port.Hooks.SelfRecvDone = 0;
    // The self hook from above is still registered, so the next packet fits both hooks at once.
    f.Device().RegisSigHookCmd(0x36, 0x10);
    f.Device().ParseCmdPacket(packet, sizeof packet);
    EXPECT_EQ(0, f.Device().m_Port.Hooks.SelfRecvDone);
    EXPECT_EQ(-1, read(pipe[0], got, sizeof got));
    // Not a command packet: dropped.
    const uint8_t other[] = {0x02, 0x01, 0x00};
    f.Device().ParseCmdPacket(other, sizeof other);
    EXPECT_EQ(-1, read(pipe[0], got, sizeof got));
    f.Device().m_Tool.fdPipeOut = -1;
    close(pipe[0]);
    close(pipe[1]);
}

TEST(ParseCmdPacket, VirtualKeyReportsGoToTheKeyHandlerAndOnToTheHooks) {
    struct Case {
        int32_t series;
        Bytes packet;
        bool key;
    };
    // Both packet forms are given to both series. The form that is a key report for one series is
    // an ordinary packet for the other, which makes two key reports out of four.
    const Case cases[] = {
        {SERIES_PCAP_6000, {0x03, 0x03, 0x2F, 0x01, 0x01}, true},
        {SERIES_PCAP_6000, {0x03, 0x03, 0x36, 0x2F, 0x01}, false},
        {SERIES_PCAP_4610, {0x03, 0x03, 0x2F, 0x01, 0x01}, false},
        {SERIES_PCAP_4610, {0x03, 0x03, 0x36, 0x2F, 0x01}, true},
    };
    for (const Case& c : cases) {
        DeviceFixture f(DEV_USB);
        f.Device().m_Series = c.series;
        int pipe[2];
        ASSERT_EQ(0, pipe2(pipe, O_NONBLOCK));
        f.Device().m_Tool.fdPipeOut = pipe[1];
        LogCapture log;
        f.Device().ParseCmdPacket(c.packet.data(), static_cast<int>(c.packet.size()));
        // The key handler's log line is used as the sign that it was called.
        EXPECT_EQ(c.key, log.Has("Get raw VKEY data")) << "series " << c.series;
        uint8_t got[64] = {};
        // Five bytes reach the pipe in all four cases: handling a key report does not use it up,
        // and with no hook registered it goes on to the tool like any other packet.
        EXPECT_EQ(5, read(pipe[0], got, sizeof got)) << "series " << c.series;
        f.Device().m_Tool.fdPipeOut = -1;
        close(pipe[0]);
        close(pipe[1]);
    }
}

}  // namespace
