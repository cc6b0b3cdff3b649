// Verification and IAP type of the device's own controller during setup.
#include <cstring>

#include "base/DebugLog.h"
#include "protocol/CommandPort.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Verification.h"

namespace {

constexpr int kDeviceVerifyAttempts = 3;

}  // namespace

int PortDevVerifyProcedure(CommandPort& port, int32_t series) {
    VerifyContext ctx;
    DLOG(DBG_VERIFY, "==============   Entering VerifyProcedure()  ==============");
    const int result = VerifyProcedure(&ctx, port.Port_fd, port.DevInterface,
                                       static_cast<uint8_t>(series & 0xFF), kDeviceVerifyAttempts);
    DLOG(DBG_VERIFY, "--------------   Leaving VerifyProcedure()  --------------");
    return result;
}

int PortDevGetIAPType(CommandPort& port, ControllerIdentity& identity, int32_t* series) {
    DLOG(DBG_INIT, "Entering %s", "DevGetIAPType");
    PortClearCommandBuffers(port);
    port.Buffers.CmdBuf[0] = port.Merge.CmdHeader;
    port.Buffers.CmdBuf[1] = 0x02;
    port.Buffers.CmdBuf[2] = kCmdIapType;
    port.Buffers.CmdBuf[3] = kIapQuerySub;
    PortRegisSelfHookCmd(port, kCmdIapType, kIapAnswerSub);
    PortSelfRecvWrite(port, port.Buffers.CmdBuf, 4);
    int result = 0;
    const uint8_t* r = port.Buffers.RecvBuf;
    if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
        identity.IAPType = IAP_FW;
        DLOG(DBG_INIT, "Controller didn't feedback. Device IAP Type = IAP_FW");
    } else if (r[0] == port.Merge.CmdHeader && r[2] == kCmdIapType && r[3] == kIapAnswerSub) {
        if (r[4] == 0 && r[5] == 0) {
            identity.IAPType = IAP_FW;
            DLOG(DBG_INIT, "Device IAP Type = IAP_FW");
        } else {
            identity.IAPType = IAP_BFW;
            *series = SERIES_BFW;
            DLOG(DBG_INIT, "Device IAP Type = IAP_BFW");
        }
    } else {
        DLOG(DBG_INIT, "Recv Data is not compatible. IAP Type = IAP_FW");
        result = -1;
    }
    PortUnRegisSelfHookCmd(port, kCmdIapType, kIapAnswerSub);
    DLOG(DBG_INIT, "Leave %s with ret=%d", "DevGetIAPType", result);
    return result;
}
