// Verification and IAP type of the device's own controller during setup.
#include <cstring>

#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Verification.h"

namespace {

constexpr int kDeviceVerifyAttempts = 3;

}  // namespace

int CDeviceObject::DevVerifyProcedure() {
    VerifyContext ctx;
    DLOG(DBG_VERIFY, "==============   Entering VerifyProcedure()  ==============");
    const int result = VerifyProcedure(&ctx, m_Port_fd, m_DevInterface, static_cast<uint8_t>(m_Series & 0xFF),
                                       kDeviceVerifyAttempts);
    DLOG(DBG_VERIFY, "--------------   Leaving VerifyProcedure()  --------------");
    return result;
}

int CDeviceObject::DevGetIAPType() {
    DLOG(DBG_INIT, "Entering %s", "DevGetIAPType");
    ClearCommandBuffers();
    m_Buffers.CmdBuf[0] = m_Merge.CmdHeader;
    m_Buffers.CmdBuf[1] = 0x02;
    m_Buffers.CmdBuf[2] = kCmdIapType;
    m_Buffers.CmdBuf[3] = kIapQuerySub;
    RegisSelfHookCmd(kCmdIapType, kIapAnswerSub);
    SelfRecvWrite(m_Buffers.CmdBuf, 4);
    int result = 0;
    const uint8_t* r = m_Buffers.RecvBuf;
    if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
        m_Identity.IAPType = IAP_FW;
        DLOG(DBG_INIT, "Controller didn't feedback. Device IAP Type = IAP_FW");
    } else if (r[0] == m_Merge.CmdHeader && r[2] == kCmdIapType && r[3] == kIapAnswerSub) {
        if (r[4] == 0 && r[5] == 0) {
            m_Identity.IAPType = IAP_FW;
            DLOG(DBG_INIT, "Device IAP Type = IAP_FW");
        } else {
            m_Identity.IAPType = IAP_BFW;
            m_Series = SERIES_BFW;
            DLOG(DBG_INIT, "Device IAP Type = IAP_BFW");
        }
    } else {
        DLOG(DBG_INIT, "Recv Data is not compatible. IAP Type = IAP_FW");
        result = -1;
    }
    UnRegisSelfHookCmd(kCmdIapType, kIapAnswerSub);
    DLOG(DBG_INIT, "Leave %s with ret=%d", "DevGetIAPType", result);
    return result;
}
