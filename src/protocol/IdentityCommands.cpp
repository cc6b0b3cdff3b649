// Reading the controller's identity texts and deriving its series.
#include <cstring>

#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/CommandMerge.h"
#include "protocol/ControllerIdentity.h"
#include "protocol/ProtocolBytes.h"

namespace {

// One text query on the self-receive way. 0 when an answer with our header
// and command came (its text, cut to the member size, is in text), -1
// otherwise (text untouched), -2 for an invalid port.
int QueryText(CDeviceObject& d, uint8_t cmd, const char* name, char* text) {
    DLOG(DBG_CMD, "Enter %s()", name);
    d.ClearCommandBuffers();
    d.m_Buffers.CmdBuf[0] = d.m_Merge.CmdHeader;
    d.m_Buffers.CmdBuf[1] = 0x01;
    d.m_Buffers.CmdBuf[2] = cmd;
    if (d.m_Port_fd < 1) {
        DLOG(DBG_CMD, "m_Port_fd=%d is invalid", d.m_Port_fd);
        DLOG(DBG_CMD, "Leave %s", name);
        return -2;
    }
    d.RegisSelfHookCmd(cmd, kAnySubCode);
    d.SelfRecvWrite(d.m_Buffers.CmdBuf, 3);
    int result = -1;
    if (d.m_Buffers.RecvBuf[0] == d.m_Merge.CmdHeader && d.m_Buffers.RecvBuf[2] == cmd) {
        result = 0;
        if (d.m_Buffers.RecvBuf[1] > 1 && text != nullptr)
            CopyAnswerText(d.m_Buffers.RecvBuf, sizeof d.m_Buffers.RecvBuf, text, kIdentityTextSize);
    }
    d.UnRegisSelfHookCmd(cmd, kAnySubCode);
    return result;
}

int TextQuery(CDeviceObject& d, uint8_t cmd, const char* name, char* text) {
    const int result = QueryText(d, cmd, name, text);
    if (result == -2)
        return -1;
    DLOG(DBG_CMD, "Leave %s with ret=%d", name, result);
    return result;
}

void SetAllTexts(CDeviceObject& d, const char* value) {
    snprintf(d.m_Identity.FWVersion, sizeof d.m_Identity.FWVersion, "%s", value);
    snprintf(d.m_Identity.ModelName, sizeof d.m_Identity.ModelName, "%s", value);
    snprintf(d.m_Identity.TypeName, sizeof d.m_Identity.TypeName, "%s", value);
}

}  // namespace

int CDeviceObject::GetFWVersion(char* text) {
    return TextQuery(*this, kCmdFWVersion, "GetFWVersion", text);
}

int CDeviceObject::GetModelName(char* text) {
    return TextQuery(*this, kCmdModelName, "GetModelName", text);
}

int CDeviceObject::GetTypeName(char* text) {
    return TextQuery(*this, kCmdTypeName, "GetTypeName", text);
}

int CDeviceObject::CheckControllerType(char* text) {
    const int result = QueryText(*this, kCmdTypeName, "CheckControllerType", text);
    if (result == -2)
        return -1;
    const int isPCAP = text != nullptr && strncmp(text, "PCAP", 4) == 0 ? 1 : 0;
    DLOG(DBG_CMD, "Leave %s with ret=%d", "CheckControllerType", isPCAP);
    return isPCAP;
}

int CDeviceObject::DevGetControllerInfo() {
    DLOG(DBG_INIT, "Entering %s", "DevGetControllerInfo");
    memset(m_Identity.FWVersion, 0, sizeof m_Identity.FWVersion);
    memset(m_Identity.ModelName, 0, sizeof m_Identity.ModelName);
    memset(m_Identity.TypeName, 0, sizeof m_Identity.TypeName);
    m_Merge.IsPCAP = CheckControllerType(m_Identity.TypeName);
    if (GetFWVersion(m_Identity.FWVersion) != 0) {
        SetAllTexts(*this, "UNKNOWN");
    } else {
        GetModelName(m_Identity.ModelName);
        GetTypeName(m_Identity.TypeName);
    }
    NormalizeModelName(m_Identity.TypeName, m_Identity.ModelName, sizeof m_Identity.ModelName);
    DLOG(DBG_MAIN, "==============   Entering Device Info   ==============");
    m_Series = AllocateSeries(m_Identity.ModelName, m_Identity.TypeName);
    if (m_Identity.IAPType == IAP_FW)
        DLOG(DBG_MAIN, "Type:%s, Model:%s , Version:%s, IAP:%d", m_Identity.TypeName, m_Identity.ModelName,
             m_Identity.FWVersion, 1);
    DLOG(DBG_MAIN, "--------------   Done with Device Info  --------------");
    return 0;
}
