// The device's command members: each hands the work to the command port's
// function of the same name (src/protocol), with the record's fields that
// the protocol reads or sets beside the port (series, identity). The port
// reaches back into the device thread through PortOwner.
#include "device/DeviceObject.h"
#include "protocol/CommandPort.h"

namespace {

CDeviceObject& DeviceOf(void* ctx) {
    return *static_cast<CDeviceObject*>(ctx);
}

int OwnerWait(void* ctx, struct pollfd* fds, int count, int timeoutMs) {
    return DeviceOf(ctx).StopAwarePoll(fds, count, timeoutMs);
}

int OwnerPump(void* ctx) {
    return DeviceOf(ctx).ReadPortData();
}

void OwnerExitIfStopped(void* ctx) {
    DeviceOf(ctx).ExitIfStopRequested();
}

void OwnerToTool(void* ctx, const uint8_t* bytes, int length) {
    DeviceOf(ctx).DevWriteAppPipe(bytes, length);
}

void OwnerVirtualKeys(void* ctx, const uint8_t* packet) {
    DeviceOf(ctx).ParseVKEYData(packet);
}

}  // namespace

void CDeviceObject::AttachCommandPort() {
    m_Port.DevicePath = m_DevicePath;
    m_Port.pSettings = m_pSettings;
    m_Port.pStopRequested = &m_bStopRequested;
    m_Port.pInSetup = &m_bInSetup;
    m_Port.Owner = PortOwner{this, OwnerWait, OwnerPump, OwnerExitIfStopped, OwnerToTool, OwnerVirtualKeys};
}

void CDeviceObject::SelfRecvWrite(const uint8_t* bytes, int length) {
    PortSelfRecvWrite(m_Port, bytes, length);
}

void CDeviceObject::SelfRecvWriteGuarded(const uint8_t* bytes, int length) {
    PortSelfRecvWriteGuarded(m_Port, bytes, length);
}

int CDeviceObject::TimedWaitSignal(int seconds, int milliseconds, uint8_t* answer) {
    return PortTimedWaitSignal(m_Port, seconds, milliseconds, answer);
}

void CDeviceObject::RegisSigHookCmd(uint16_t cmd, uint16_t sub) {
    PortRegisSigHookCmd(m_Port, cmd, sub);
}

void CDeviceObject::RegisSelfHookCmd(uint16_t cmd, uint16_t sub) {
    PortRegisSelfHookCmd(m_Port, cmd, sub);
}

void CDeviceObject::UnRegisSigHookCmd(uint16_t cmd, uint16_t sub) {
    PortUnRegisSigHookCmd(m_Port, cmd, sub);
}

void CDeviceObject::UnRegisSelfHookCmd(uint16_t cmd, uint16_t sub) {
    PortUnRegisSelfHookCmd(m_Port, cmd, sub);
}

void CDeviceObject::ClearCommandBuffers() {
    PortClearCommandBuffers(m_Port);
}

int CDeviceObject::MergeCommandPacket(const uint8_t* packet, int length) {
    return PortMergeCommandPacket(m_Port, packet, length);
}

void CDeviceObject::ParseCmdPacket(const uint8_t* packet, int length) {
    PortParseCmdPacket(m_Port, m_Series, packet, length);
}

int CDeviceObject::DevGetIAPType() {
    return PortDevGetIAPType(m_Port, m_Identity, &m_Series);
}

int CDeviceObject::DevVerifyProcedure() {
    return PortDevVerifyProcedure(m_Port, m_Series);
}

int CDeviceObject::DevGetControllerInfo() {
    return PortDevGetControllerInfo(m_Port, m_Identity, &m_Series);
}

int CDeviceObject::GetFWVersion(char* text) {
    return PortGetFWVersion(m_Port, text);
}

int CDeviceObject::GetModelName(char* text) {
    return PortGetModelName(m_Port, text);
}

int CDeviceObject::GetTypeName(char* text) {
    return PortGetTypeName(m_Port, text);
}

int CDeviceObject::CheckControllerType(char* text) {
    return PortCheckControllerType(m_Port, text);
}

int CDeviceObject::SetFeature() {
    return PortSetFeature(m_Port);
}

int CDeviceObject::SetLoopback() {
    return PortSetLoopback(m_Port);
}

int CDeviceObject::SetLoopbackInside() {
    return PortSetLoopbackInside(m_Port);
}

void CDeviceObject::RecheckBaudRate() {
    PortRecheckBaudRate(m_Port);
}

int CDeviceObject::GetEEData(uint8_t address, uint16_t* word) {
    return PortGetEEData(m_Port, address, word);
}

int CDeviceObject::SetFormat(int mode) {
    return PortSetFormat(m_Port, mode);
}

int CDeviceObject::SetRCLKFormat(uint8_t reportId, uint8_t control, uint8_t count) {
    return PortSetRCLKFormat(m_Port, reportId, control, count);
}

int CDeviceObject::GetRCLKFormat(uint8_t* reportId, uint8_t* control, uint8_t* count) {
    return PortGetRCLKFormat(m_Port, reportId, control, count);
}

int CDeviceObject::SetRawFormat() {
    return PortSetRawFormat(m_Port);
}

int CDeviceObject::DisableRCLKFunction() {
    return PortDisableRCLKFunction(m_Port, m_Series);
}
