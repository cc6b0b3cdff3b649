// Reading the controller's identity texts and deriving its series.
#include <cstring>

#include "base/DebugLog.h"
#include "protocol/CommandMerge.h"
#include "protocol/CommandPort.h"
#include "protocol/ControllerIdentity.h"
#include "protocol/ProtocolBytes.h"

namespace {

// One text query on the self-receive way. 0 when an answer with our header
// and command came (its text, cut to the member size, is in text), -1
// otherwise (text untouched), -2 for an invalid port.
int QueryText(CommandPort& d, uint8_t cmd, const char* name, char* text) {
    DLOG(DBG_CMD, "Enter %s()", name);
    PortClearCommandBuffers(d);
    d.Buffers.CmdBuf[0] = d.Merge.CmdHeader;
    d.Buffers.CmdBuf[1] = 0x01;
    d.Buffers.CmdBuf[2] = cmd;
    if (d.Port_fd < 1) {
        DLOG(DBG_CMD, "m_Port_fd=%d is invalid", d.Port_fd);
        DLOG(DBG_CMD, "Leave %s", name);
        return -2;
    }
    PortRegisSelfHookCmd(d, cmd, kAnySubCode);
    PortSelfRecvWrite(d, d.Buffers.CmdBuf, 3);
    int result = -1;
    if (d.Buffers.RecvBuf[0] == d.Merge.CmdHeader && d.Buffers.RecvBuf[2] == cmd) {
        result = 0;
        if (d.Buffers.RecvBuf[1] > 1 && text != nullptr)
            CopyAnswerText(d.Buffers.RecvBuf, sizeof d.Buffers.RecvBuf, text, kIdentityTextSize);
    }
    PortUnRegisSelfHookCmd(d, cmd, kAnySubCode);
    return result;
}

int TextQuery(CommandPort& d, uint8_t cmd, const char* name, char* text) {
    const int result = QueryText(d, cmd, name, text);
    if (result == -2)
        return -1;
    DLOG(DBG_CMD, "Leave %s with ret=%d", name, result);
    return result;
}

void SetAllTexts(ControllerIdentity& identity, const char* value) {
    snprintf(identity.FWVersion, sizeof identity.FWVersion, "%s", value);
    snprintf(identity.ModelName, sizeof identity.ModelName, "%s", value);
    snprintf(identity.TypeName, sizeof identity.TypeName, "%s", value);
}

}  // namespace

int PortGetFWVersion(CommandPort& port, char* text) {
    return TextQuery(port, kCmdFWVersion, "GetFWVersion", text);
}

int PortGetModelName(CommandPort& port, char* text) {
    return TextQuery(port, kCmdModelName, "GetModelName", text);
}

int PortGetTypeName(CommandPort& port, char* text) {
    return TextQuery(port, kCmdTypeName, "GetTypeName", text);
}

int PortCheckControllerType(CommandPort& port, char* text) {
    const int result = QueryText(port, kCmdTypeName, "CheckControllerType", text);
    if (result == -2)
        return -1;
    const int isPCAP = text != nullptr && strncmp(text, "PCAP", 4) == 0 ? 1 : 0;
    DLOG(DBG_CMD, "Leave %s with ret=%d", "CheckControllerType", isPCAP);
    return isPCAP;
}

int PortDevGetControllerInfo(CommandPort& port, ControllerIdentity& identity, int32_t* series) {
    DLOG(DBG_INIT, "Entering %s", "DevGetControllerInfo");
    memset(identity.FWVersion, 0, sizeof identity.FWVersion);
    memset(identity.ModelName, 0, sizeof identity.ModelName);
    memset(identity.TypeName, 0, sizeof identity.TypeName);
    port.Merge.IsPCAP = PortCheckControllerType(port, identity.TypeName);
    if (PortGetFWVersion(port, identity.FWVersion) != 0) {
        SetAllTexts(identity, "UNKNOWN");
    } else {
        PortGetModelName(port, identity.ModelName);
        PortGetTypeName(port, identity.TypeName);
    }
    NormalizeModelName(identity.TypeName, identity.ModelName, sizeof identity.ModelName);
    DLOG(DBG_MAIN, "==============   Entering Device Info   ==============");
    *series = AllocateSeries(identity.ModelName, identity.TypeName);
    if (identity.IAPType == IAP_FW)
        DLOG(DBG_MAIN, "Type:%s, Model:%s , Version:%s, IAP:%d", identity.TypeName, identity.ModelName,
             identity.FWVersion, 1);
    DLOG(DBG_MAIN, "--------------   Done with Device Info  --------------");
    return 0;
}
