// The CDeviceObject members of the parameter-block routine: each hands the
// object's fields to the routine in config/DeviceBlockRoutine.cpp.
#include <cstdio>

#include "config/DeviceBlocks.h"
#include "device/DeviceObject.h"

namespace {

// A serial controller writes its own line speed into a generated file; any
// other writes the configured rate, so that generating the file does not
// change what the serial scan will do.
BlockOwner OwnerOf(CDeviceObject& device) {
    int32_t rate =
        device.m_Port.DevInterface == DEV_RS232 ? device.m_Port.BaudRate : device.m_pSettings->BaudRate;
    return BlockOwner{
        &device.DevParam,   &device.m_DeviceFigure, device.m_PhysicalAddress, device.m_pSettings, rate,
        device.m_DevicePath};
}

}  // namespace

void CDeviceObject::DevIniRoutine() {
    BlockOwner owner = OwnerOf(*this);
    RunDeviceIniRoutine(owner);
}

int CDeviceObject::IniDevGenerateFile() {
    BlockOwner owner = OwnerOf(*this);
    return GenerateSettingsFile(owner);
}

void CDeviceObject::IniDevParamPhys(FILE* file) {
    BlockOwner owner = OwnerOf(*this);
    SelectDeviceBlock(owner, file);
}

int CDeviceObject::IniDevParamAddBlock(long offset) {
    BlockOwner owner = OwnerOf(*this);
    return AddDeviceBlock(owner, offset);
}

void CDeviceObject::IniDevParamRead() {
    BlockOwner owner = OwnerOf(*this);
    ReadOwnerBlock(owner);
}

void CDeviceObject::ParseVKEYini(const char* key, const char* value) {
    ApplyVKeyLine(DevParam, key, value);
}
