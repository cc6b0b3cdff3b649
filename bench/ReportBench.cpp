// Cost of the report path: point reports in, input events out through the
// parser, the pipeline and the emitters, for each report form a controller
// sends. Every packet goes through mirvak_bench_feed_*, which bench/run
// counts instructions in with callgrind; the events go to /dev/null, and a
// socket pair shows beforehand how many writes a frame takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/unit/common/ReportRecord.h"
#include "base/EnvironmentValues.h"
#include "protocol/Series.h"

namespace {

uint64_t g_Packets = 0;
// Heap allocations made while a packet is on its way to its events; the
// report path is meant to make none.
bool g_CountAllocations = false;
uint64_t g_Allocations = 0;

}  // namespace

// glibc lets a program replace malloc; these count and hand on to glibc's.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void* malloc(size_t size) {
    g_Allocations += g_CountAllocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    g_Allocations += g_CountAllocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    g_Allocations += g_CountAllocations;
    return __libc_realloc(block, size);
}

extern "C" __attribute__((noinline)) void mirvak_bench_feed_report(CDeviceObject* dev,
                                                                   const uint8_t* report) {
    g_CountAllocations = true;
    dev->ParsePointPacket(report);
    g_CountAllocations = false;
    ++g_Packets;
}

extern "C" __attribute__((noinline)) void mirvak_bench_feed_serial(CDeviceObject* dev, const uint8_t* bytes,
                                                                   int count, int packets) {
    g_CountAllocations = true;
    dev->ParseSerialPacket(bytes, count);
    g_CountAllocations = false;
    g_Packets += uint64_t(packets);
}

namespace {

using Packet = std::vector<uint8_t>;

// One frame as the controller sends it: its packets, rebuilt per frame with
// the contacts moved so that every frame carries new positions.
struct Workload {
    const char* name;
    int32_t series;
    uint8_t devInterface;
    bool serial;  // bytes go through the serial assembler
    int packetsPerFrame;
    void (*build)(int frame, std::vector<Packet>& packets);
};

void Put16(uint8_t* at, int value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void BuildWide(int frame, std::vector<Packet>& packets) {
    packets.assign(3, Packet(65, 0));
    for (int id = 0; id < 10; ++id) {
        Packet& p = packets[size_t(id / 4)];
        p[0] = 0x17;
        uint8_t* slot = &p[size_t(2 + 14 * (id % 4))];
        slot[0] = 1;
        slot[1] = uint8_t(id);
        Put16(slot + 2, 300 * id + frame % 200);
        Put16(slot + 6, 2000 + frame % 200);
    }
    packets[0][1] = 10;
}

// The report of bench/latency: one finger in the wide form, a frame of its
// own.
void BuildWideOne(int frame, std::vector<Packet>& packets) {
    packets.assign(1, Packet(65, 0));
    Packet& p = packets[0];
    p[0] = 0x17;
    p[1] = 1;
    p[2] = 1;
    Put16(&p[4], 100 + 13 * (frame % 300));
    Put16(&p[8], 1000);
}

void BuildParallel(int frame, std::vector<Packet>& packets) {
    packets.assign(2, Packet(65, 0));
    for (int id = 0; id < 10; ++id) {
        Packet& p = packets[size_t(id / 5)];
        p[0] = 0x06;
        uint8_t* slot = &p[size_t(2 + 10 * (id % 5))];
        slot[0] = 1;
        slot[1] = uint8_t(id);
        Put16(slot + 2, 2 * (300 * id + frame % 200));  // parallel shift 1
        Put16(slot + 4, 2 * (2000 + frame % 200));
    }
    packets[0][1] = 10;
}

void BuildSingle04(int frame, std::vector<Packet>& packets) {
    packets.assign(1, Packet(65, 0));
    Packet& p = packets[0];
    p[0] = 0x04;
    p[1] = 0x01;                             // contact 0 touching
    Put16(&p[2], 8 * (1000 + frame % 200));  // m_Report.ResolShifts.MTouchResolShift 3
    Put16(&p[4], 8 * 2000);
}

void BuildPen(int frame, std::vector<Packet>& packets) {
    packets.assign(1, Packet(65, 0));
    Packet& p = packets[0];
    p[0] = 0x02;
    p[1] = 0x21;  // in range, tip
    Put16(&p[2], 1000 + frame % 200);
    Put16(&p[4], 2000);
    Put16(&p[6], 300 + frame % 50);
    Put16(&p[8], 65536 - 10);
    Put16(&p[10], 20);
}

// RS-232 at 19200 baud: 6-byte packets, ten contacts 'A' to 'J' per frame,
// arriving as one 60-byte stream chunk.
void BuildSerial(int frame, std::vector<Packet>& packets) {
    packets.assign(1, Packet());
    Packet& p = packets[0];
    for (int id = 0; id < 10; ++id) {
        const int x = (300 * id + frame % 200) / 2;
        const int y = 1000 / 2;
        const uint8_t bytes[6] = {0xA1,
                                  uint8_t((x >> 7) & 0x0F),
                                  uint8_t(x & 0x7F),
                                  uint8_t((y >> 7) & 0x0F),
                                  uint8_t(y & 0x7F),
                                  uint8_t('A' + id)};
        p.insert(p.end(), bytes, bytes + 6);
    }
}

const Workload kWorkloads[] = {
    {"Wide0x17_10Contacts_3Packets", SERIES_PCAP_4610, DEV_USB, false, 3, BuildWide},
    {"Wide0x17_1Contact", SERIES_PCAP_4610, DEV_USB, false, 1, BuildWideOne},
    {"Parallel0x06_10Contacts_2Packets", SERIES_PCAP_4610, DEV_USB, false, 2, BuildParallel},
    {"Single0x04", SERIES_PCAP_4610, DEV_USB, false, 1, BuildSingle04},
    {"Pen0x02", SERIES_PCAP_6000, DEV_USB, false, 1, BuildPen},
    {"SerialRs232_10Contacts", SERIES_HESKITS, DEV_RS232, true, 10, BuildSerial},
};

class BenchDevice {
public:
    explicit BenchDevice(const Workload& w) : m_Work(w) {
        CDeviceObject& dev = m_Record.device();
        dev.m_Series = w.series;
        dev.m_Port.DevInterface = w.devInterface;
        dev.m_Port.BaudRate = 19200;
        dev.m_Report.ResolShifts.MTouchResolShift = 3;
        dev.m_Report.ResolShifts.ParallelResolShift = 2;
        AndroidVersionMajor = 9;
    }

    void feedFrame(int frame) {
        m_Work.build(frame, m_Packets);
        CDeviceObject& dev = m_Record.device();
        for (const Packet& p : m_Packets) {
            if (m_Work.serial)
                mirvak_bench_feed_serial(&dev, p.data(), int(p.size()), m_Work.packetsPerFrame);
            else
                mirvak_bench_feed_report(&dev, p.data());
        }
    }

    // Writes per frame once the contacts are down, counted on a socket pair.
    double writesPerFrame() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
            return -1;
        setTarget(pair[0]);
        feedFrame(0);
        feedFrame(1);
        drain(pair[1]);
        const int frames = 20;
        int writes = 0;
        for (int f = 2; f < 2 + frames; ++f) {
            feedFrame(f);
            writes += drain(pair[1]);
        }
        setTarget(-1);
        close(pair[0]);
        close(pair[1]);
        return double(writes) / frames;
    }

    void setTarget(int fd) {
        CDeviceObject& dev = m_Record.device();
        dev.m_Report.Uinput.fdUinput = fd;
        dev.m_Report.Uinput.fdUinputPen = fd;
    }

private:
    static int drain(int fd) {
        int count = 0;
        uint8_t buffer[8192];
        while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
            ++count;
        return count;
    }

    const Workload& m_Work;
    ReportRecord m_Record;
    std::vector<Packet> m_Packets;
};

int NullDevice() {
    static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

void RunWorkload(benchmark::State& state, const Workload* w) {
    BenchDevice device(*w);
    const double writes = device.writesPerFrame();
    device.setTarget(NullDevice());
    int frame = 100;
    const uint64_t allocations = g_Allocations;
    for (auto _ : state)
        device.feedFrame(frame++);
    state.counters["allocations_per_frame"] =
        double(g_Allocations - allocations) / double(state.iterations());
    state.counters["writes_per_frame"] = writes;
    state.counters["packets_per_frame"] = w->packetsPerFrame;
    state.counters["time_per_packet"] =
        benchmark::Counter(double(state.iterations()) * w->packetsPerFrame,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    for (const Workload& w : kWorkloads)
        benchmark::RegisterBenchmark(w.name, RunWorkload, &w);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // bench/run divides the instructions callgrind counted by this.
    std::fprintf(stderr, "mirvak_bench_packets=%llu\n", (unsigned long long)g_Packets);
    return 0;
}
