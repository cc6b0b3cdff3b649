// The two named pipes through which a utility tool talks to a controller: it
// writes command packets into the input pipe, the daemon relays them to the
// controller and writes the controller's unclaimed packets into the output
// pipe. One ToolPipes per controller holds its ends of the pair and what
// relayed packets asked of it; the ToolPipes* functions work on it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "base/PortPath.h"

constexpr const char* kPipeInPath = "/data/OrvanePipe_in";
constexpr const char* kPipeOutPath = "/data/OrvanePipe_out";
// The tool may run as another user: it writes the input pipe and reads the
// output pipe.
constexpr mode_t kPipeInMode = 0622;
constexpr mode_t kPipeOutMode = 0644;
// With an access group, only the group may write the input pipe and read
// the output pipe; others get nothing.
constexpr mode_t kPipeInGroupMode = 0620;
constexpr mode_t kPipeOutGroupMode = 0640;
// With several controllers the unsuffixed pair belongs to one of them at a
// time (the first set up while it is free); every other controller gets the
// pair suffixed with its parameter block's number ("/data/OrvanePipe_in1").
constexpr int8_t kSharedPipePair = -1;  // the unsuffixed pair
constexpr int8_t kNoPipePair = -2;      // no pair (no block to name one by)
constexpr int kMaxPipeSuffix = 9;

struct ToolPipeNames {
    char in[kPortPathMax];
    char out[kPortPathMax];
};
// The logical paths of the pair for suffix kSharedPipePair or 0 to 9.
void ToolPipeNamesOf(int8_t suffix, ToolPipeNames& names);
// The pair a controller with parameter block `figure` gets (-1: none) when
// the unsuffixed pair is free or not: kSharedPipePair, the block number, or
// kNoPipePair.
int8_t ChoosePipePair(bool sharedPairFree, int figure);

// One read of the input pipe takes at most one report's worth of bytes.
constexpr int kToolRelaySize = 65;

// Creates a FIFO at the logical path when there is none (or when something
// other than a FIFO, a symbolic link included, or a FIFO of another user than
// the daemon's or root sits there) and opens it without following links. With gid >= 0 the FIFO, also one
// that was there, gets that group and the permissions given. The descriptor, or -1.
int OpenAppPipe(const char* path, mode_t permissions, int flags, int32_t gid = -1);

// What a tool packet asks of the daemon besides being relayed.
enum ToolReportRequest { kToolReportKeep = -1, kToolReportStop = 0, kToolReportStart = 1 };
// The format command 0A 02 34 00 (start) or 0A 02 34 01 (stop) hands a
// serial controller's point packets to the tool; controllers above series 8
// only get the packet relayed.
ToolReportRequest ToolReportRequestOf(const uint8_t* bytes, int count, int32_t series);
// True for the controller reset command (bytes 3 and 4 are 3A FF), after
// which a serial controller's baud rate has to be found again.
bool IsToolResetCommand(const uint8_t* bytes, int count);

// What the relay does with one read of the input pipe.
struct ToolRelayPlan {
    int length;                // bytes to write to the controller, in one write
    ToolReportRequest report;  // change of m_bReportToTool
    bool recheckBaudRate;      // after the whole packet reached the controller
};
// Plans the relay of count bytes (1 to kToolRelaySize) read into packet, which
// holds kMaxShiftedCmdLen bytes; a USB controller with shiftBothEnds gets the
// packet with a zero byte at each end (in place, when it still fits).
ToolRelayPlan PlanToolRelay(uint8_t* packet, int count, uint8_t devInterface, int32_t series,
                            bool shiftBothEnds);

// One controller's ends of the tool pipes. The descriptors and the pair are
// set up and closed by the device thread (opened in setup, closed by the
// destructor after the thread is joined); the relay reads fdPipeIn. The two
// requests are recorded by whichever thread relays a packet and taken by the
// device thread (ToolPipesTakeRequests), which alone reads the port and
// reads bReportToTool.
struct ToolPipes {
    int32_t fdPipeIn = -1;
    int32_t fdPipeOut = -1;
    // Which pair this controller uses (kSharedPipePair, a block number 0-9,
    // or kNoPipePair before setup and without one).
    int8_t PipePair = kNoPipePair;
    uint8_t bReportToTool = 0;  // the tool has asked for the serial reports
    std::atomic<int8_t> ReportRequest{kToolReportKeep};
    std::atomic<uint8_t> bRecheckBaudRate{0};
};

// Opens the pair of the controller `owner` with parameter block `figure`
// (the unsuffixed pair when no other owner holds it); the pipes get the
// access group gid when it is >= 0. devicePath names the port in the log.
void ToolPipesOpen(ToolPipes& pipes, const void* owner, int figure, const char* devicePath, int32_t gid);
// Closes both ends; gives the unsuffixed pair back, removes a suffixed one.
void ToolPipesClose(ToolPipes& pipes, const void* owner);
// Reads the input pipe once and writes what came to the port in one write;
// what the packet sets off is only recorded, for ToolPipesTakeRequests.
void ToolPipesRelayPacket(ToolPipes& pipes, int portFd, uint8_t devInterface, int32_t series,
                          bool shiftBothEnds);
// Applies a recorded report request to bReportToTool; true when a reset
// asked for the baud rate to be found again (device thread).
bool ToolPipesTakeRequests(ToolPipes& pipes);
// Writes one controller packet into the output pipe; a full pipe drops it.
void ToolPipesWrite(const ToolPipes& pipes, const uint8_t* bytes, int length);
