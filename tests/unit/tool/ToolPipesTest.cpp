// The tool pipes under a temporary root: creating them safely, relaying tool
// packets to the controller (socket pair for USB, pty for RS-232) and the
// controller's packets to the tool.
#include "tool/ToolPipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pty.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "SimProtocol.h"
#include "base/SerialLine.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "device/DeviceObject.h"
#include "device/DeviceRules.h"
#include "manager/ScriptedSerialController.h"
#include "protocol/DirectResponse.h"
#include "protocol/Handshake.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A device object with only what the relay uses: its constructor stops at the
// port it cannot open, and the test gives it a port of its own.
class RelayDevice {
public:
    // The port is the caller's: portFd goes straight into the object without being opened here.
    // Tests whose pty belongs to a controller object set Port_fd to -1 again before the device
    // goes away.
    RelayDevice(GlobalSettings& settings, uint8_t iface, int32_t series, int portFd)
        : m_Device("/nonexistent/port", settings, 0) {
        CDeviceObject& d = m_Device;
        d.m_Port.DevInterface = iface;
        // Must agree with the first byte of the packets the tests send: 0x03 for USB, 0x0A for any
        // other interface.
        d.m_Port.Merge.CmdHeader = iface == DEV_USB ? 0x03 : 0x0A;
        d.m_Series = series;
        d.m_Port.Port_fd = portFd;
        // The rate a search starts from and falls back to. A test whose line runs at another rate
        // must overwrite it after construction.
        d.m_Port.BaudRate = 9600;
        // -1 means not open. DevCreateAppPipe() fills in the two pipe descriptors and keeps those
        // already open, so they have to start at -1 for it to create anything.
        d.m_Tool.fdPipeIn = d.m_Tool.fdPipeOut = d.m_Report.Uinput.fdUinput = d.m_Report.Uinput.fdUinputPen =
            -1;
        d.m_Tool.bReportToTool = 0;
        // With no hook set, no command is waiting for an answer, so ParseCmdPacket() hands what it
        // gets to the tool.
        d.m_Port.Hooks.SigHookCmd = d.m_Port.Hooks.SigHookSub = d.m_Port.Hooks.SelfHookCmd =
            d.m_Port.Hooks.SelfHookSub = 0;
        d.m_Port.Handshake.SignalCount = d.m_Port.Handshake.WaitCount = 0;
        // Receiving starts empty, so the first byte ReadPortData() takes from the port begins a
        // packet.
        d.m_SerialRx.bRxCmdPacket = d.m_SerialRx.bRxPointPacket = d.m_SerialRx.RxCmdLen =
            d.m_SerialRx.RxPointLen = d.m_SerialRx.RxCount = 0;
        memset(d.m_SerialRx.RxBuf, 0, sizeof(d.m_SerialRx.RxBuf));
        SetDevParamDefaults(d.DevParam, 0);
        pthread_mutex_init(&d.m_Port.Handshake.Mutex, nullptr);
        InitHandshakeCond(&d.m_Port.Handshake.Cond);
    }
    // This body runs before m_Device itself is destroyed, so the pipes are closed and the
    // handshake objects released while the device still exists. It destroys exactly the mutex and
    // condition the constructor above initialised.
    ~RelayDevice() {
        m_Device.DevCloseAppPipe();
        pthread_cond_destroy(&m_Device.m_Port.Handshake.Cond);
        pthread_mutex_destroy(&m_Device.m_Port.Handshake.Mutex);
    }
    // Both operators give the tests direct access to the device, so they can set and check its
    // fields as well as call it.
    CDeviceObject* operator->() { return &m_Device; }
    CDeviceObject& operator*() { return m_Device; }

private:
    CDeviceObject m_Device;
};

// Reads what is in fd now (non-blocking), one read; empty when nothing.
Bytes ReadSome(int fd, int timeoutMs = 5000) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return {};
    uint8_t buf[4096];
    // On the SOCK_SEQPACKET pair one read returns exactly one written packet, which lets tests
    // tell one write from two. On a FIFO it returns whatever bytes are queued, up to 4096, so
    // packets written back to back arrive joined.
    ssize_t got = read(fd, buf, sizeof(buf));
    return got > 0 ? Bytes(buf, buf + got) : Bytes{};
}

// Waits up to five seconds but takes nothing out, so the bytes are still there for the device's
// own ReadPortData().
bool WaitReadable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000) > 0;
}

// With a timeout of zero, checking that nothing was sent costs no waiting.
bool Readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

class ToolPipesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active()) << "the platform does not map paths under " << fakeroot::Root();
        // Each test starts with an empty /data, because the FIFO nodes stay behind when a device
        // closes its pipes and would otherwise be found by the next test.
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        m_Settings = GlobalSettings{};
        m_Settings.DeviceBaudRate = 9600;
        // SOCK_SEQPACKET keeps message boundaries, as USB reports do: two relay writes are read as
        // two packets, never as one run of bytes.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, m_Usb));
    }
    void TearDown() override {
        close(m_Usb[0]);
        close(m_Usb[1]);
        // Holds every tool-side descriptor the tests opened on the pipes. A test that closes them
        // itself must also clear the list, or they would be closed twice here.
        for (int fd : m_ToolFds)
            close(fd);
    }
    // The tool's ends: writes into the input pipe, reads the output pipe.
    void OpenToolEnds() {
        // Call this only after DevCreateAppPipe(): a non-blocking open for writing fails with
        // ENXIO while no one has the FIFO open for reading. The output end has no such condition,
        // since a non-blocking open for reading succeeds without a writer.
        m_ToolIn = open(fakeroot::Host(kPipeInPath).c_str(), O_WRONLY | O_NONBLOCK);
        m_ToolOut = open(fakeroot::Host(kPipeOutPath).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(m_ToolIn, 0);
        ASSERT_GE(m_ToolOut, 0);
        m_ToolFds.push_back(m_ToolIn);
        m_ToolFds.push_back(m_ToolOut);
    }
    void ToolWrites(const Bytes& packet) {
        ASSERT_EQ(static_cast<ssize_t>(packet.size()), write(m_ToolIn, packet.data(), packet.size()));
    }
    static mode_t Mode(const char* logical) {
        struct stat st;
        // lstat() looks at the name itself, so a symbolic link to a FIFO does not pass for a FIFO.
        // A missing path gives 0, which fails S_ISFIFO as well.
        if (lstat(fakeroot::Host(logical).c_str(), &st) != 0)
            return 0;
        return st.st_mode;
    }

    LogCapture m_Log;
    GlobalSettings m_Settings{};
    int m_Usb[2] = {-1, -1};  // [0] the device's port, [1] the controller
    // Stays -1 until a test opens the tool's ends; a test that loops over devices uses this to
    // open them only once.
    int m_ToolIn = -1;
    int m_ToolOut = -1;
    std::vector<int> m_ToolFds;
};

TEST_F(ToolPipesTest, WithAnAccessGroupOnlyThatGroupReachesThePipes) {
    // One FIFO the daemon creates, one left open to all by someone else.
    ASSERT_EQ(0, mkfifo(fakeroot::Host(kPipeOutPath).c_str(), 0666));
    // The umask takes bits away from the mode given to mkfifo(), so chmod() sets the full 0666
    // that the daemon has to narrow.
    chmod(fakeroot::Host(kPipeOutPath).c_str(), 0666);
    m_Settings.bAccessGroup = 1;
    m_Settings.AccessGid = 4321;
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    ASSERT_GE(device->m_Tool.fdPipeIn, 0);
    ASSERT_GE(device->m_Tool.fdPipeOut, 0);
    for (const char* path : {kPipeInPath, kPipeOutPath}) {
        struct stat st;
        ASSERT_EQ(0, lstat(fakeroot::Host(path).c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
        EXPECT_EQ(4321u, st.st_gid) << path;
        EXPECT_EQ(0u, st.st_mode & 07) << path << ": nothing for others";
    }
    // The group gets only the direction it needs: it writes into the input pipe (0620) and reads
    // from the output pipe (0640).
    EXPECT_EQ(0620u, Mode(kPipeInPath) & 0777);
    EXPECT_EQ(0640u, Mode(kPipeOutPath) & 0777);
}

TEST_F(ToolPipesTest, DaemonCreatesBothFifosWithTheirPermissions) {
    // A umask of 077 would cut 0622 down to 0600 and 0644 to 0600, so the modes expected below
    // show that the daemon's result does not depend on the umask it inherits.
    mode_t old = umask(077);
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    // The umask belongs to the whole process, so it is put back as soon as the pipes exist.
    umask(old);

    EXPECT_GE(device->m_Tool.fdPipeIn, 0);
    EXPECT_GE(device->m_Tool.fdPipeOut, 0);
    EXPECT_TRUE(S_ISFIFO(Mode(kPipeInPath)));
    EXPECT_TRUE(S_ISFIFO(Mode(kPipeOutPath)));
    // Without an access group any user may be the tool: others can write to the input pipe but not
    // read it, and can read the output pipe but not write to it.
    EXPECT_EQ(0622u, Mode(kPipeInPath) & 0777);
    EXPECT_EQ(0644u, Mode(kPipeOutPath) & 0777);
    EXPECT_TRUE(m_Log.Has("DevCreateAppPipe(): /data/OrvanePipe_in, OK"));
    EXPECT_TRUE(m_Log.Has("DevCreateAppPipe(): /data/OrvanePipe_out, OK"));

    // A second call keeps the open descriptors.
    const int in = device->m_Tool.fdPipeIn;
    device->DevCreateAppPipe();
    EXPECT_EQ(in, device->m_Tool.fdPipeIn);
    device->DevCloseAppPipe();
    EXPECT_EQ(-1, device->m_Tool.fdPipeIn);
    EXPECT_EQ(-1, device->m_Tool.fdPipeOut);
    EXPECT_TRUE(S_ISFIFO(Mode(kPipeInPath)));  // the nodes stay for the next run
}

TEST_F(ToolPipesTest, ToolMayOpenItsEndsBeforeTheDaemon) {
    // FIFOs left by an earlier run; the tool is already waiting on them.
    ASSERT_EQ(0, mkfifo(fakeroot::Host(kPipeInPath).c_str(), 0622));
    ASSERT_EQ(0, mkfifo(fakeroot::Host(kPipeOutPath).c_str(), 0644));
    // Opening for reading without blocking succeeds at once, although nobody has the writing end
    // open yet.
    m_ToolOut = open(fakeroot::Host(kPipeOutPath).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(m_ToolOut, 0);
    m_ToolFds.push_back(m_ToolOut);
    // A blocking open for writing waits until someone opens the FIFO for reading, so it needs a
    // thread of its own; on the test's thread it would never reach DevCreateAppPipe().
    std::thread toolOpensInput([this] {
        m_ToolIn = open(fakeroot::Host(kPipeInPath).c_str(), O_WRONLY);  // waits for the daemon
    });

    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    // Returns once the daemon has opened the input pipe. It also orders the thread's write to
    // m_ToolIn before the reads below, so no lock is needed.
    toolOpensInput.join();
    ASSERT_GE(m_ToolIn, 0);
    m_ToolFds.push_back(m_ToolIn);

    ToolWrites({0x03, 0x01, 0x41});
    device->DevReadAppPipe();
    EXPECT_EQ((Bytes{0x03, 0x01, 0x41}), ReadSome(m_Usb[1]));
    const uint8_t answer[] = {0x03, 0x01, 0x41};
    device->DevWriteAppPipe(answer, 3);
    EXPECT_EQ((Bytes{0x03, 0x01, 0x41}), ReadSome(m_ToolOut));
}

TEST_F(ToolPipesTest, ToolPacketReachesUsbControllerUnchangedAndAnswerReachesTool) {
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    OpenToolEnds();

    const Bytes packet = {0x03, 0x02, 0x39, 0x02};
    ToolWrites(packet);
    device->DevReadAppPipe();
    EXPECT_EQ(packet, ReadSome(m_Usb[1]));
    EXPECT_TRUE(m_Log.Has("Read from PipeIn(Tool) 4 bytes: [03][02][39][02]"));
    EXPECT_TRUE(m_Log.Has("Write to device 4 bytes: [03][02][39][02]"));

    // An answer that no command waits for goes to the tool.
    const Bytes answer = {0x03, 0x04, 0x39, 0x04, 0x00, 0x00};
    // Fed in directly, as if just read from the port. The hook fields are all 0, so the device has
    // no command of its own to match this answer with.
    device->ParseCmdPacket(answer.data(), static_cast<int>(answer.size()));
    EXPECT_EQ(answer, ReadSome(m_ToolOut));
    EXPECT_TRUE(m_Log.Has("Write to PipeOut(Tool) 6 bytes: [03][04][39][04][00][00]"));
}

TEST_F(ToolPipesTest, ShiftBothEndsPadsShortUsbPacketsOnly) {
    m_Settings.ShiftByteBothEnd = 1;
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    OpenToolEnds();

    ToolWrites({0x03, 0x02, 0x34, 0x01});
    device->DevReadAppPipe();
    // Four bytes become six: one zero in front and one behind.
    EXPECT_EQ((Bytes{0x00, 0x03, 0x02, 0x34, 0x01, 0x00}), ReadSome(m_Usb[1]));

    // A packet of 64 bytes already fills a report, so it must arrive without padding even though
    // the shift is on.
    Bytes full(64, 0x11);
    full[0] = 0x03;
    ToolWrites(full);
    device->DevReadAppPipe();
    EXPECT_EQ(full, ReadSome(m_Usb[1]));

    // On a serial controller the packet goes as it is.
    RelayDevice serial(m_Settings, DEV_RS232, 3, m_Usb[0]);
    // The serial device borrows the open input pipe and writes to the same socket, so the one tool
    // end and m_Usb[1] serve both devices.
    serial->m_Tool.fdPipeIn = device->m_Tool.fdPipeIn;
    ToolWrites({0x0A, 0x01, 0x41});
    serial->DevReadAppPipe();
    // Given back before the destructor runs: DevCloseAppPipe() would otherwise close a descriptor
    // that the other device still owns.
    serial->m_Tool.fdPipeIn = -1;
    EXPECT_EQ((Bytes{0x0A, 0x01, 0x41}), ReadSome(m_Usb[1]));
}

TEST_F(ToolPipesTest, EachReadIsRelayedAsOneWriteOfAtMost65Bytes) {
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    OpenToolEnds();

    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = static_cast<uint8_t>(i);
    ToolWrites(hundred);
    // Two calls for 100 bytes: the first takes 65, the second the remaining 35. The socket keeps
    // them as separate packets, so both can be read afterwards.
    device->DevReadAppPipe();
    device->DevReadAppPipe();
    const Bytes first = ReadSome(m_Usb[1]);
    const Bytes second = ReadSome(m_Usb[1]);
    ASSERT_EQ(65u, first.size());
    ASSERT_EQ(35u, second.size());
    EXPECT_EQ(Bytes(hundred.begin(), hundred.begin() + 65), first);
    EXPECT_EQ(Bytes(hundred.begin() + 65, hundred.end()), second);

    // Nothing left: a further call reads nothing and writes nothing.
    device->DevReadAppPipe();
    EXPECT_FALSE(Readable(m_Usb[1]));
}

TEST_F(ToolPipesTest, FailedRelayWriteIsLogged) {
    // With -1 as its port, write() fails and returns -1 while the pipe side works normally, so
    // only the second half of the relay is at fault here.
    RelayDevice device(m_Settings, DEV_USB, 3, -1);
    device->DevCreateAppPipe();
    OpenToolEnds();
    ToolWrites({0x03, 0x01, 0x41});
    device->DevReadAppPipe();
    EXPECT_TRUE(m_Log.Has("Write 3 byetes into device failed. Return with -1"));
    EXPECT_FALSE(m_Log.Has("Write to device"));
}

TEST_F(ToolPipesTest, FormatCommandHandsSerialPointsToTheToolUpToSeries8) {
    const struct {
        int32_t series;
        bool handedOver;
    } cases[] = {{3, true}, {8, true}, {9, false}, {22, false}};
    // Each pass has its own controller and device, while the FIFO nodes and the tool's ends live
    // on from the first pass.
    for (const auto& c : cases) {
        ScriptedSerialController::Behaviour behaviour;
        behaviour.rate = 0;
        ScriptedSerialController controller(behaviour);
        ASSERT_TRUE(controller.Ok());
        RelayDevice device(m_Settings, DEV_RS232, c.series, controller.SlaveFd());
        SetBaudRate(controller.SlaveFd(), 9600, 1);
        device->DevCreateAppPipe();
        if (m_ToolIn < 0)
            OpenToolEnds();

        ToolWrites({0x0A, 0x02, 0x34, 0x00});
        device->DevReadAppPipe();
        // A pty carries a stream without packet boundaries, so the test waits until all four bytes
        // are in before comparing.
        ASSERT_TRUE(controller.WaitHeard(4)) << c.series;
        EXPECT_EQ((Bytes{0x0A, 0x02, 0x34, 0x00}), controller.Heard()) << c.series;
        EXPECT_EQ(c.handedOver ? 1 : 0, device->m_Tool.bReportToTool) << c.series;

        // A touch and its lift: each point packet comes back to the tool as a
        // 64-byte packet.
        const Bytes point = {0x81, 0x10, 0x20, 0x30, 0x40};
        const Bytes lift = {0x80, 0x10, 0x20, 0x30, 0x40};
        for (const Bytes& packet : {point, lift}) {
            ASSERT_TRUE(controller.Send(packet));
            // The bytes take a moment to cross the pty, and ReadPortData() called too early could
            // find nothing.
            ASSERT_TRUE(WaitReadable(controller.SlaveFd()));
            ASSERT_GT(device->ReadPortData(), 0) << c.series;
            // ReadPortData() has returned by now, so for series 9 and 22 a look without waiting is
            // enough; five seconds are granted only where a packet is expected.
            const Bytes relayed = ReadSome(m_ToolOut, c.handedOver ? 5000 : 0);
            if (c.handedOver) {
                ASSERT_EQ(64u, relayed.size()) << c.series;
                EXPECT_EQ(0x0A, relayed[0]);
                // The point's state byte comes back raised by 2: 0x81 of the touch as 0x83 and
                // 0x80 of the lift as 0x82.
                EXPECT_EQ(packet[0] + 2, relayed[1]);
            } else {
                EXPECT_TRUE(relayed.empty()) << c.series;
            }
        }

        // 0A 02 34 01 gives the points back to the daemon.
        ToolWrites({0x0A, 0x02, 0x34, 0x01});
        device->DevReadAppPipe();
        EXPECT_EQ(0, device->m_Tool.bReportToTool) << c.series;
        // The same point as before, which now must not reach the tool for any series.
        ASSERT_TRUE(controller.Send(point));
        ASSERT_TRUE(WaitReadable(controller.SlaveFd()));
        ASSERT_GT(device->ReadPortData(), 0) << c.series;
        EXPECT_TRUE(ReadSome(m_ToolOut, 0).empty()) << c.series;

        device->m_Port.Port_fd = -1;  // the controller owns its port
        SetBaudRate(controller.SlaveFd(), 9600, 0);
    }
}

TEST_F(ToolPipesTest, ResetCommandStartsTheBaudRateSearchOnRs232Only) {
    // RS-232: the controller comes back at 19200 after its reset.
    ScriptedSerialController::Behaviour behaviour;
    behaviour.rate = 19200;
    ScriptedSerialController controller(behaviour);
    ASSERT_TRUE(controller.Ok());
    RelayDevice serial(m_Settings, DEV_RS232, 3, controller.SlaveFd());
    SetBaudRate(controller.SlaveFd(), 9600, 1);  // as the device's port was opened
    serial->DevCreateAppPipe();
    OpenToolEnds();

    const Bytes reset = {0x0A, 0x03, 0x44, 0x3A, 0xFF};
    ToolWrites(reset);
    // The search runs inside this call, so the new rate and the loopback count can be checked as
    // soon as it returns.
    serial->DevReadAppPipe();
    EXPECT_TRUE(m_Log.Has("Catch Reset Command"));
    EXPECT_EQ(19200, serial->m_Port.BaudRate);
    EXPECT_GE(controller.Loopbacks(), 1);
    const Bytes heard = controller.Heard();
    // The controller also hears the loopback queries of the search, so only the first five bytes
    // are compared. That they are the reset shows it was relayed before the search began.
    ASSERT_GE(heard.size(), reset.size());
    EXPECT_EQ(reset, Bytes(heard.begin(), heard.begin() + 5));
    SetBaudRate(controller.SlaveFd(), 19200, 0);
    serial->m_Port.Port_fd = -1;

    // USB: only relayed.
    m_Log.Clear();
    // The serial device still holds the pipe, so the USB device borrows it and must drop it again
    // before it is destroyed.
    RelayDevice usb(m_Settings, DEV_USB, 3, m_Usb[0]);
    usb->m_Tool.fdPipeIn = serial->m_Tool.fdPipeIn;
    ToolWrites(reset);
    usb->DevReadAppPipe();
    usb->m_Tool.fdPipeIn = -1;
    EXPECT_EQ(reset, ReadSome(m_Usb[1]));
    EXPECT_FALSE(m_Log.Has("Catch Reset Command"));
}

// The simulated serial controller on a pty, coming back from the tool's
// reset: at each line rate the host tries it repeats its answer to the tool's
// IAP query, and it hears the host only at its own rate, which the search
// never tries.
class RestartingController {
public:
    explicit RestartingController(const sim::ControllerSpec& profile) {
        // Leaves both descriptors at -1 and starts no thread; a test sees this from PortFd() and
        // the destructor copes with it.
        if (openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr) != 0)
            return;
        // Adds O_NONBLOCK to the flags already set, so the device's reads of this port return at
        // once when there is nothing to read.
        fcntl(m_Slave, F_SETFL, fcntl(m_Slave, F_GETFL) | O_NONBLOCK);
        // A separate protocol object works out the answer, so the query does not touch the state
        // of the one behind the carrier. It is fed at the controller's own rate, the only one at
        // which it hears anything.
        sim::SimProtocol protocol(profile);
        for (const sim::Output& out : protocol.Feed(Bytes{0x0A, 0x02, 0x39, 0x02}, profile.baudRate))
            m_IapAnswer.insert(m_IapAnswer.end(), out.bytes.begin(), out.bytes.end());
        // Must exist before the thread starts, because Serve() uses it at once.
        m_Carrier.reset(new sim::SerialCarrier(profile, m_Master));
        m_Thread = std::thread([this] { Serve(); });
    }
    ~RestartingController() {
        // Stop, join, then close: Serve() reads m_Master until it ends, so closing first would
        // leave it working on a closed descriptor. The thread is not joinable when openpty()
        // failed.
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        for (int fd : {m_Slave, m_Master})
            if (fd >= 0)
                close(fd);
    }
    int PortFd() const { return m_Slave; }
    const Bytes& IapAnswer() const { return m_IapAnswer; }

private:
    void Serve() {
        int rate = sim::LineRate(m_Master);
        while (!m_Stop.load()) {
            if (m_Carrier->Pump(2) < 0)
                break;
            const int now = sim::LineRate(m_Master);
            // Answers once per change of rate, not continuously: a host going from 38400 to 9600
            // gets one answer, and the next one at the following rate. A reading of 0 is not taken
            // as a change.
            if (now != rate && now != 0) {
                rate = now;
                m_Carrier->Send(m_IapAnswer);
            }
        }
    }
    int m_Master = -1;
    int m_Slave = -1;
    Bytes m_IapAnswer;
    std::unique_ptr<sim::Carrier> m_Carrier;
    // Atomic because the destructor sets it on the test's thread while Serve() reads it on its
    // own.
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// The line-rate search after the tool's reset reads an IAP answer as the
// verification reads it: only a boot loader's answer counts as the
// controller answering at the rate just set.
TEST_F(ToolPipesTest, IapAnswersDuringTheRateSearchAreReadInBothForms) {
    // subCode and iapType go into the simulated controller's profile and shape its answer;
    // bootLoader says whether the search should accept that answer.
    struct IapCase {
        const char* name;
        uint8_t subCode;
        uint8_t iapType;
        bool bootLoader;
    };
    const IapCase cases[] = {
        {"application firmware, sub-code form", 0x04, 1, false},
        // [0A 04 39 00 00 00]: bytes 3 and 4 are zero either way.
        {"application firmware, old form", 0x00, 1, false},
        {"boot firmware, sub-code form", 0x04, 2, true},
    };
    constexpr int kControllerRate = 38400;  // never tried by the search
    for (const IapCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerSpec profile = sim::Rs232Controller(kControllerRate);
        profile.iapSubCode = c.subCode;
        profile.iapType = c.iapType;
        RestartingController controller(profile);
        ASSERT_GE(controller.PortFd(), 0);
        // Header, length byte 4 and the four bytes it counts.
        ASSERT_EQ(6u, controller.IapAnswer().size());
        ASSERT_EQ(0, SetBaudRate(controller.PortFd(), kControllerRate, 1));
        struct termios line;
        ASSERT_EQ(0, tcgetattr(controller.PortFd(), &line));
        // A platform can accept the call yet not keep the rate on a pty; Serve() would then see no
        // change and the case would prove nothing.
        if (cfgetospeed(&line) != B38400)
            GTEST_SKIP() << "the line rate of a pty cannot be set on this platform";
        RelayDevice serial(m_Settings, DEV_RS232, 3, controller.PortFd());
        // Replaces the 9600 set by RelayDevice, so that the rate the search returns to, and names
        // in its log entries, is the controller's.
        serial->m_Port.BaudRate = kControllerRate;
        serial->DevCreateAppPipe();
        OpenToolEnds();

        ToolWrites({0x0A, 0x02, 0x39, 0x02});
        serial->DevReadAppPipe();
        ToolWrites({0x0A, 0x03, 0x44, 0x3A, 0xFF});
        // Each rate the search sets is a change Serve() notices, so the stored answer arrives
        // while the search is waiting for a loopback.
        serial->DevReadAppPipe();

        EXPECT_TRUE(m_Log.Has("Catch Reset Command"));
        // Needed for the two firmware cases: without it, their missing boot loader entry would
        // also pass if no answer had arrived at all.
        EXPECT_TRUE(m_Log.Has("IAP Support return")) << "no IAP answer reached the search";
        EXPECT_EQ(c.bootLoader, m_Log.Has("Target device is bootloader"));
        if (c.bootLoader) {
            // The exact rate is left open; it only has to differ, since 38400 is not among those
            // tried.
            EXPECT_NE(kControllerRate, serial->m_Port.BaudRate);
            EXPECT_TRUE(m_Log.Has("Switch BaudRate from [38400] to ["));
        } else {
            // Nothing answered the loopback: the line goes back to its rate.
            EXPECT_EQ(kControllerRate, serial->m_Port.BaudRate);
            EXPECT_TRUE(m_Log.Has("Recheck BaudRate failed, set to origin baud [38400]"));
        }
        SetBaudRate(controller.PortFd(), 0, 0);
        serial->m_Port.Port_fd = -1;  // the controller owns its port
        // Both sides are closed and the list cleared so the next case opens fresh ends, and the
        // log is emptied so it cannot match this case's entries.
        serial->DevCloseAppPipe();
        for (int fd : m_ToolFds)
            close(fd);
        m_ToolFds.clear();
        m_Log.Clear();
    }
}

TEST_F(ToolPipesTest, FullOutputPipeDropsPacketsWithALogEntry) {
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    OpenToolEnds();

    Bytes packet(64, 0x5A);
    packet[0] = 0x03;
    int delivered = 0;
    // Asked for rather than assumed. With a capacity of 65536, for example, 1024 packets of 64
    // bytes fit, 1034 are tried and the last ten are dropped.
    const int capacity = fcntl(device->m_Tool.fdPipeOut, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const int attempts = capacity / 64 + 10;
    for (int i = 0; i < attempts; ++i) {
        // Cleared before each write, so the check below speaks of this packet alone and, after the
        // loop, the log holds only the last, failed attempt.
        m_Log.Clear();
        device->DevWriteAppPipe(packet.data(), 64);
        if (m_Log.Has("Write to PipeOut(Tool) 64 bytes"))
            ++delivered;
    }
    EXPECT_EQ(capacity / 64, delivered);
    EXPECT_TRUE(m_Log.Has("Write to PipeOut(Tool) -1 bytes: [03][5A]"));

    // What did get in arrives whole.
    int received = 0;
    // A write this small to a FIFO goes in whole or not at all, so the total must be exactly 64
    // times the delivered count. Each pass reads up to 4096 bytes, and an empty result ends the
    // loop.
    for (Bytes chunk = ReadSome(m_ToolOut, 0); !chunk.empty(); chunk = ReadSome(m_ToolOut, 0))
        received += static_cast<int>(chunk.size());
    EXPECT_EQ(delivered * 64, received);
}

TEST_F(ToolPipesTest, WithoutOutputPipePacketsAreLoggedAndDropped) {
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    const uint8_t packet[] = {0x03, 0x01, 0x41};
    // DevCreateAppPipe() was not called, so the output descriptor is still -1.
    device->DevWriteAppPipe(packet, 3);
    EXPECT_TRUE(m_Log.Has("m_fdPipeOut is invalid"));
}

TEST_F(ToolPipesTest, PlantedFileAndLinkAreReplacedByFifos) {
    fakeroot::WriteFile(kPipeInPath, "left behind");
    fakeroot::WriteFile("/data/victim", "precious");
    // If the daemon opened the path through this link, the packet written below would end up in
    // the linked file.
    ASSERT_EQ(0, symlink(fakeroot::Host("/data/victim").c_str(), fakeroot::Host(kPipeOutPath).c_str()));

    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    ASSERT_GE(device->m_Tool.fdPipeIn, 0);
    ASSERT_GE(device->m_Tool.fdPipeOut, 0);
    EXPECT_TRUE(S_ISFIFO(Mode(kPipeInPath)));
    EXPECT_TRUE(S_ISFIFO(Mode(kPipeOutPath)));
    EXPECT_EQ(0622u, Mode(kPipeInPath) & 0777);
    EXPECT_EQ(0644u, Mode(kPipeOutPath) & 0777);
    EXPECT_TRUE(m_Log.Has("Pipe path /data/OrvanePipe_in is another kind of file, not a FIFO."));
    EXPECT_TRUE(m_Log.Has("Pipe path /data/OrvanePipe_out is a symbolic link, not a FIFO."));

    const uint8_t packet[] = {0x03, 0x01, 0x41};
    device->DevWriteAppPipe(packet, 3);
    EXPECT_EQ("precious", fakeroot::ReadFile("/data/victim"));
}

// A replaced pipe path is something found, not a call that failed: its
// error entry in the log file carries no error text, whatever errno held.
TEST_F(ToolPipesTest, ReplacementEntriesCarryNoStaleErrorText) {
    fakeroot::WriteFile(kPipeInPath, "left behind");
    // LogFilePath and ShowDebugPosition are global, so both are set back right after the call;
    // otherwise later tests would go on logging to this file.
    char savedPath[sizeof(LogFilePath)];
    memcpy(savedPath, LogFilePath, sizeof(savedPath));
    snprintf(LogFilePath, sizeof(LogFilePath), "/data/pipes.log");
    ShowDebugPosition = 0;
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    // Set directly before the call, so an entry that appended the current errno would show this
    // value's text.
    errno = EAGAIN;  // what an earlier non-blocking read left
    device->DevCreateAppPipe();
    ShowDebugPosition = 1;
    memcpy(LogFilePath, savedPath, sizeof(savedPath));
    EXPECT_GE(device->m_Tool.fdPipeIn, 0);
    const std::string log = fakeroot::ReadFile("/data/pipes.log");
    EXPECT_NE(
        std::string::npos,
        log.find("[E] Pipe path /data/OrvanePipe_in is another kind of file, not a FIFO. Replace it with "
                 "a FIFO\n"))
        << log;
    // This is glibc's wording for EAGAIN, the value planted above.
    EXPECT_EQ(std::string::npos, log.find(": Resource temporarily unavailable")) << log;
}

// A FIFO left at a pipe path by another user stays that user's to open up
// again (chmod needs only ownership), so the daemon takes it only when it is
// its own or root's; another user's FIFO is replaced by one of the daemon's.
TEST_F(ToolPipesTest, AFifoOfAnotherUserIsReplacedByOneOfTheDaemonsOwn) {
    // Only root can hand a file to another user with chown().
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a FIFO of another user needs root";
    const struct {
        const char* name;
        uid_t owner;
        bool replaced;
    } cases[] = {
        {"root's FIFO", 0, false},
        {"another user's FIFO", 65534, true},
    };
    m_Settings.bAccessGroup = 1;
    m_Settings.AccessGid = 4321;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeroot::Remove(kPipeInPath);
        ASSERT_EQ(0, mkfifo(fakeroot::Host(kPipeInPath).c_str(), 0666));
        ASSERT_EQ(0, chown(fakeroot::Host(kPipeInPath).c_str(), c.owner, c.owner));
        // The planter keeps its FIFO open (which also keeps its inode from
        // being reused for the new one).
        const int planter = open(fakeroot::Host(kPipeInPath).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(planter, 0);
        m_ToolFds.push_back(planter);
        struct stat planted;
        // Taken from the open descriptor, so the original inode stays known even after its name
        // has gone to a new FIFO.
        ASSERT_EQ(0, fstat(planter, &planted));
        m_Log.Clear();
        RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
        device->DevCreateAppPipe();
        ASSERT_GE(device->m_Tool.fdPipeIn, 0);
        struct stat now;
        ASSERT_EQ(0, lstat(fakeroot::Host(kPipeInPath).c_str(), &now));
        EXPECT_TRUE(S_ISFIFO(now.st_mode));
        EXPECT_EQ(geteuid(), now.st_uid) << "the owner may widen the rights again";
        EXPECT_EQ(4321u, now.st_gid);
        // Holds in both cases: a FIFO that is kept is also narrowed to the group's rights, not
        // just one that is newly made.
        EXPECT_EQ(0620u, now.st_mode & 0777);
        // Root's FIFO keeps its inode, since the test runs as root and so owns it; the one of user
        // 65534 must give way to a new inode.
        EXPECT_EQ(c.replaced, now.st_ino != planted.st_ino);
        EXPECT_EQ(c.replaced, m_Log.Has("Pipe path /data/OrvanePipe_in is a FIFO of user 65534. Replace it "
                                        "with a FIFO of the daemon's own"));
        // The descriptor the daemon holds is the FIFO at the name.
        struct stat held;
        // A daemon that opened the planted FIFO and only then replaced the name would hold the old
        // inode here.
        ASSERT_EQ(0, fstat(device->m_Tool.fdPipeIn, &held));
        EXPECT_EQ(now.st_ino, held.st_ino);
    }
}

TEST_F(ToolPipesTest, PipePathThatCannotBeReplacedFails) {
    // Makes the pipe path a directory with something in it, which neither unlink() nor rmdir()
    // removes.
    fakeroot::MakeDir(std::string(kPipeOutPath) + "/inside");
    RelayDevice device(m_Settings, DEV_USB, 3, m_Usb[0]);
    device->DevCreateAppPipe();
    // The two pipes are independent: the output path failing does not keep the input pipe from
    // opening.
    EXPECT_GE(device->m_Tool.fdPipeIn, 0);
    EXPECT_EQ(-1, device->m_Tool.fdPipeOut);
    EXPECT_TRUE(m_Log.Has("DevCreateAppPipe(): /data/OrvanePipe_out, Failed"));
}

// ---- the relay's decisions, on plain bytes ----

TEST(PlanToolRelay, SideEffectsByPacketInterfaceAndSeries) {
    // length is what goes to the controller after padding: a USB packet of 3 bytes becomes 5 with
    // the shift on, a serial one stays 3. Start and stop need the 0x0A header, all four bytes and
    // a series up to 8; the baud rate search needs RS-232 and the complete five-byte reset.
    const struct {
        const char* name;
        Bytes packet;
        uint8_t iface;
        int32_t series;
        bool shift;
        int length;
        ToolReportRequest report;
        bool recheck;
    } cases[] = {
        {"start, series 3", {0x0A, 0x02, 0x34, 0x00}, DEV_RS232, 3, false, 4, kToolReportStart, false},
        {"stop, series 8", {0x0A, 0x02, 0x34, 0x01}, DEV_RS232, 8, false, 4, kToolReportStop, false},
        {"start, series 9", {0x0A, 0x02, 0x34, 0x00}, DEV_RS232, 9, false, 4, kToolReportKeep, false},
        {"other format", {0x0A, 0x02, 0x34, 0x02}, DEV_RS232, 3, false, 4, kToolReportKeep, false},
        {"three bytes only", {0x0A, 0x02, 0x34}, DEV_RS232, 3, false, 3, kToolReportKeep, false},
        {"USB header", {0x03, 0x02, 0x34, 0x00}, DEV_USB, 3, false, 4, kToolReportKeep, false},
        {"reset RS-232", {0x0A, 0x03, 0x44, 0x3A, 0xFF}, DEV_RS232, 3, false, 5, kToolReportKeep, true},
        {"reset PS/2", {0x0A, 0x03, 0x44, 0x3A, 0xFF}, DEV_PS2, 3, false, 5, kToolReportKeep, false},
        {"reset USB shifted", {0x03, 0x03, 0x44, 0x3A, 0xFF}, DEV_USB, 3, true, 7, kToolReportKeep, false},
        {"reset cut short", {0x0A, 0x03, 0x44, 0x3A}, DEV_RS232, 3, false, 4, kToolReportKeep, false},
        {"USB shift", {0x03, 0x01, 0x41}, DEV_USB, 3, true, 5, kToolReportKeep, false},
        {"serial no shift", {0x0A, 0x01, 0x41}, DEV_RS232, 3, true, 3, kToolReportKeep, false},
    };
    for (const auto& c : cases) {
        // The zeroes matter for the cut-off start command: behind its three bytes the buffer holds
        // 0x00, just like the full command, so only the length tells them apart. The array is also
        // larger than the packets because padding is done in place.
        uint8_t buffer[65] = {};
        memcpy(buffer, c.packet.data(), c.packet.size());
        const ToolRelayPlan plan =
            PlanToolRelay(buffer, static_cast<int>(c.packet.size()), c.iface, c.series, c.shift);
        EXPECT_EQ(c.length, plan.length) << c.name;
        EXPECT_EQ(c.report, plan.report) << c.name;
        EXPECT_EQ(c.recheck, plan.recheckBaudRate) << c.name;
    }
}

TEST(PlanToolRelay, ShiftStopsAtOneReport) {
    uint8_t buffer[65];
    // Filled with a value other than zero, so each padding byte the call writes can be seen.
    memset(buffer, 0x22, sizeof(buffer));
    // 63 bytes plus two of padding fill the 65 exactly: the data moves to positions 1 to 63, with
    // zeroes at 0 and 64.
    EXPECT_EQ(65, PlanToolRelay(buffer, 63, DEV_USB, 3, true).length);
    EXPECT_EQ(0x00, buffer[0]);
    EXPECT_EQ(0x22, buffer[1]);
    EXPECT_EQ(0x00, buffer[64]);
    memset(buffer, 0x22, sizeof(buffer));
    // 64 bytes plus two would need 66, one more than the buffer has, so the packet keeps its
    // length and its first byte.
    EXPECT_EQ(64, PlanToolRelay(buffer, 64, DEV_USB, 3, true).length);
    EXPECT_EQ(0x22, buffer[0]);
    // A full buffer is passed on as it is, so the length never exceeds 65.
    EXPECT_EQ(65, PlanToolRelay(buffer, 65, DEV_USB, 3, true).length);
}

}  // namespace
