// The command protocol's state of one controller's port: the descriptor and
// its kind, the command and answer buffers, the hooks, the handshake and the
// merge of split answers, with what the protocol reads of its owner. The
// Port* functions are the protocol's operations on it; CDeviceObject keeps
// one and its members of the same names hand the work to them.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>

#include "config/GlobalSettings.h"
#include "protocol/CommandMerge.h"
#include "protocol/ControllerIdentity.h"
#include "protocol/Handshake.h"
#include "protocol/Series.h"

// What the protocol asks of the thread that reads the port: its stop-aware
// wait and its receive routine, the end of the thread at a stop, and where
// packets that no command claims go.
struct PortOwner {
    void* Ctx;
    // Waits for the descriptors; ends the thread when a stop was requested.
    int (*Wait)(void* ctx, struct pollfd* fds, int count, int timeoutMs);
    // Reads the port once and dispatches what came.
    int (*Pump)(void* ctx);
    void (*ExitIfStopped)(void* ctx);
    // A command packet that no command waits for (the tool's output pipe).
    void (*ToTool)(void* ctx, const uint8_t* bytes, int length);
    // A virtual-key report.
    void (*VirtualKeys)(void* ctx, const uint8_t* packet);
};

struct CommandPort {
    int32_t Port_fd = -1;
    uint8_t DevInterface = DEV_UNKNOWN;
    int32_t BaudRate = 0;  // line speed of an RS-232 port
    CommandBuffers Buffers;
    CommandHooks Hooks;
    CommandHandshake Handshake;
    MergeState Merge;
    // The owner's, read here: the port path (log), the settings, the stop
    // request of the device thread and whether its setup is running.
    const char* DevicePath = "";
    const GlobalSettings* pSettings = nullptr;
    const std::atomic<uint8_t>* pStopRequested = nullptr;
    const std::atomic<uint8_t>* pInSetup = nullptr;
    PortOwner Owner = {};
};

// The ways a command reaches its answer, and the routing of what arrives.
void PortSelfRecvWrite(CommandPort& port, const uint8_t* bytes, int length);
void PortSelfRecvWriteGuarded(CommandPort& port, const uint8_t* bytes, int length);
int PortTimedWaitSignal(CommandPort& port, int seconds, int milliseconds, uint8_t* answer);
void PortRegisSigHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub);
void PortRegisSelfHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub);
void PortUnRegisSigHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub);
void PortUnRegisSelfHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub);
void PortClearCommandBuffers(CommandPort& port);
int PortMergeCommandPacket(CommandPort& port, const uint8_t* packet, int length);
void PortParseCmdPacket(CommandPort& port, int32_t series, const uint8_t* packet, int length);

// Verification, IAP type and identity (setup, device thread).
int PortDevGetIAPType(CommandPort& port, ControllerIdentity& identity, int32_t* series);
int PortDevVerifyProcedure(CommandPort& port, int32_t series);
int PortDevGetControllerInfo(CommandPort& port, ControllerIdentity& identity, int32_t* series);
int PortGetFWVersion(CommandPort& port, char* text);
int PortGetModelName(CommandPort& port, char* text);
int PortGetTypeName(CommandPort& port, char* text);
int PortCheckControllerType(CommandPort& port, char* text);

// Format and setting commands.
int PortSetFeature(CommandPort& port);
int PortSetLoopback(CommandPort& port);
int PortSetLoopbackInside(CommandPort& port);
void PortRecheckBaudRate(CommandPort& port);
int PortGetEEData(CommandPort& port, uint8_t address, uint16_t* word);
int PortSetFormat(CommandPort& port, int mode);
int PortSetRCLKFormat(CommandPort& port, uint8_t reportId, uint8_t control, uint8_t count);
int PortGetRCLKFormat(CommandPort& port, uint8_t* reportId, uint8_t* control, uint8_t* count);
int PortSetRawFormat(CommandPort& port);
int PortDisableRCLKFunction(CommandPort& port, int32_t series);
