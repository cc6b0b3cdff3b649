// What the running daemon serves, published in /data/MirvakStatus for
// mirvakctl: the daemon's PID and start time, one block per controller and
// one per port whose setup failed. The main thread rewrites the file whole
// (temporary file, fsync, rename) at the scan turn after a device was added,
// set up or removed; device threads only raise bStatusChanged, so the report
// path pays nothing for it.
//
// Format: "key=value" lines. "pid" and "started" (seconds since the epoch)
// come first; "controller=PORT" opens a block of a controller that is served,
// parked or still being set up, "failed=PORT" one of a port that rests after
// a failed setup; the keys that follow belong to that block.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/PortPath.h"
#include "report/ReportState.h"
#include "report/VirtualAxes.h"

class CDeviceObject;

constexpr const char* kStatusFilePath = "/data/MirvakStatus";
constexpr const char* kStatusTempPath = "/data/MirvakStatus.tmp";
// Blocks of each kind the file holds at most; the file itself stays below
// kStatusFileMax bytes.
constexpr int kStatusMaxBlocks = 10;
constexpr size_t kStatusFileMax = 32768;
constexpr size_t kStatusText = 64;

// One controller as its device thread last described it, or one port whose
// setup failed. Texts always end with a terminator.
struct ControllerStatus {
    char port[kPortPathMax];
    char interface[8];  // "USB", "RS-232", "PS-2" or "unknown"
    char state[16];     // "served", "unverified", "setting-up", "failed"
    char type[kStatusText];
    char model[kStatusText];
    char firmware[kStatusText];
    int32_t series;
    int32_t iapType;
    int32_t verified;   // 1 verified, 0 not
    char protocol[24];  // "slot", "android-multi-sync", "type-a"
    int32_t block;      // parameter block number, -1 for none
    char phys[kPortPathMax];
    char pipeIn[kPortPathMax];  // the tool pipe pair, "" for none
    char pipeOut[kPortPathMax];
    int32_t touchEvent;  // N of /dev/input/eventN, -1 when unknown
    int32_t penEvent;
    // The devices' absolute axes as the kernel holds them ("touch_axis" and
    // "pen_axis" lines).
    VirtualAxisTable touchAxes;
    VirtualAxisTable penAxes;
    char reason[kStatusText];  // failed ports only
    int32_t failures;          // failed setups in a row (failed ports)
    int64_t nextAttempt;       // seconds since the epoch (failed ports)
};

struct DaemonStatus {
    int32_t pid;
    int64_t started;
    int32_t controllerCount;
    ControllerStatus controllers[kStatusMaxBlocks];
    int32_t failedCount;
    ControllerStatus failed[kStatusMaxBlocks];
};

// Raised by anyone whose change the file should show; the scan loop clears
// it when it rewrites the file.
extern std::atomic<uint8_t> bStatusChanged;

// ---- plain data ----
// The text of status into buffer; returns its length, -1 when it does not fit.
int FormatDaemonStatus(const DaemonStatus& status, char* buffer, size_t size);
// Parses length bytes of file text into *status; unknown keys and lines that
// are no "key=value" are passed over, blocks past the tenth dropped. Returns
// 0 when a PID was found, -1 when none was.
int ParseDaemonStatus(const char* text, size_t length, DaemonStatus* status);
// The name the status file gives the event protocol of a controller.
const char* EventProtocolName(EventProtocol protocol);
const char* InterfaceName(int devInterface);

// ---- status texts ----
// from (nullptr as "") as a status text, cut to fit.
template <size_t N>
void CopyStatusText(char (&to)[N], const char* from) {
    snprintf(to, N, "%s", from ? from : "");
}
// The same with line breaks and other control bytes as '?': they would open
// lines of their own.
template <size_t N>
void CopyCleanStatusText(char (&to)[N], const char* from) {
    CopyStatusText(to, from);
    for (char* c = to; *c; ++c)
        if ((unsigned char)*c < 0x20 || *c == 0x7f)
            *c = '?';
}
// The block of port with nothing known of it: no parameter block, no event nodes.
void EmptyStatusBlock(ControllerStatus* c, const char* port);

// The device's identity, block and event nodes as its own thread knows them
// (device thread, before it publishes them).
void DescribeDevice(const CDeviceObject& device, const char* state, ControllerStatus* out);
