// Finding or making a device's block in the settings file, reading it and
// listing the result. Every open goes through the file locks; every change
// goes through RewriteSettingsFile.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "config/DeviceBlocks.h"
#include "config/SettingsKeys.h"

namespace {

// Length of "SupportPoints" plus the character in front of it.
constexpr long kSupportPointsBack = 14;

bool SettingsFileMissing() {
    plat::HostPath host(kIniFilePath);
    struct stat info;
    return host.Result() == 0 && lstat(host.c_str(), &info) != 0 && errno == ENOENT;
}

void WriteAddress(FILE* stream, void* context) {
    fprintf(stream, "\t\t%s", static_cast<const char*>(context));
}

void WriteBlockOf(FILE* stream, void* context) {
    WriteOwnerBlock(*static_cast<const BlockOwner*>(context), stream);
}

void WriteGeneratedFile(FILE* stream, void* context) {
    const BlockOwner& owner = *static_cast<const BlockOwner*>(context);
    fprintf(stream, "%s\n", "[MirvakA.ini]");
    fprintf(stream, "DebugEnableBits\t\t%x\n", DebugEnableBits);
    fprintf(stream, "ShowDebugPosition\t%d\n", ShowDebugPosition);
    fprintf(stream, "DeviceNums\t\t%d\n", owner.settings->MaxDeviceNums);
    fprintf(stream, "BaudRate\t\t%d\n", owner.baudRate);
    fprintf(stream, "[String]\n");
    fprintf(stream, "SerialPath\t\t%s\n", SettingsKeyNamed("SerialPath")->defaultText);
    fprintf(stream, "\n");
    WriteOwnerBlock(owner, stream);
    fprintf(stream, "\n[EndOfFile]");
}

// A file that exists but is refused (a link, a FIFO, too large) is named as
// such, so that it is not taken for a missing one.
void LogOpenFailure() {
    if (const char* refusal = SettingsRefusal(errno))
        DLOG_ERRNUM(DBG_INIT, 0, "Failed to open parameter file: %s. Refused: %s", kIniFilePath, refusal);
    else
        DLOG(DBG_INIT, "Failed to open parameter file: %s.", kIniFilePath);
}

}  // namespace

void RunDeviceIniRoutine(BlockOwner& owner) {
    DLOG(DBG_MAIN, "Entering %s", "DevIniRoutine");
    if (SettingsFileMissing()) {
        DLOG(DBG_MAIN, "ini parameter file %s doesn't exist.", kIniFilePath);
        GenerateSettingsFile(owner);
    }
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file) {
        LogOpenFailure();
        return;
    }
    char marker[64] = {};
    if (fscanf(file, "%63s", marker) != 1 || strcmp(marker, "[MirvakA.ini]") != 0) {
        DLOG_ERR(DBG_INIT, " This is invalid .ini file: %s, set parameters to default.", marker);
        FileCloseUnlock(file, IniFileLock);
        return;
    }
    if (owner.settings->MaxDeviceNums < 2) {
        // A single controller always uses block 0, whatever address it carries.
        *owner.figure = 0;
        FileCloseUnlock(file, IniFileLock);
    } else {
        SelectDeviceBlock(owner, file);
    }
    ReadOwnerBlock(owner);
    ListDeviceParams(*owner.param);
    DLOG(DBG_MAIN, "Leave %s", "DevIniRoutine");
}

int GenerateSettingsFile(BlockOwner& owner) {
    DLOG(DBG_MAIN, "Entering %s", "IniDevGenerateFile");
    pthread_mutex_lock(&IniFileLock);
    *owner.figure = 0;
    int result = RewriteSettingsFile("", 0, 0, WriteGeneratedFile, &owner);
    pthread_mutex_unlock(&IniFileLock);
    if (result != 0)
        DLOG_ERR(DBG_INIT, "Failed to generate ini file");
    return result;
}

void SelectDeviceBlock(BlockOwner& owner, FILE* file) {
    DLOG(DBG_INIT, "Entering %s", "IniDevParamPhys");
    TextBuffer text;
    if (LoadWholeFile(file, text) != 0) {
        DLOG_ERR(DBG_INIT, "Failed to read parameter file: %s.", kIniFilePath);
        FileCloseUnlock(file, IniFileLock);
        return;
    }
    char address[kPortPathMax];
    AddressToken(owner.physicalAddress, address);
    BlockChoice choice = ChooseDeviceBlock(text.data, text.length, address);
    FreeTextBuffer(text);

    switch (choice.kind) {
        case BLOCK_MATCH:
            *owner.figure = static_cast<int8_t>(choice.figure);
            DLOG(DBG_PARAM, "Found match physical address [%s], device figure [%d] ", address, *owner.figure);
            FileCloseUnlock(file, IniFileLock);
            break;
        case BLOCK_ATTACH:
            if (fseek(file, static_cast<long>(choice.offset) + kSupportPointsBack, SEEK_SET) == 0 &&
                AttachDeviceAddress(owner, file) == 0) {
                *owner.figure = static_cast<int8_t>(choice.figure);
                DLOG(DBG_PARAM, "Attach physical address [%s] with device figure [%d]", address,
                     *owner.figure);
            } else {
                DLOG(DBG_PARAM, "Add physical address failed, use default setting");
                *owner.figure = -1;
                FileCloseUnlock(file, IniFileLock);
            }
            break;
        case BLOCK_INSERT:
            FileCloseUnlock(file, IniFileLock);
            if (AddDeviceBlock(owner, static_cast<long>(choice.offset)) == 0)
                DLOG(DBG_PARAM, "Generate device parameter block, device figure[%d] ,address[%s]",
                     *owner.figure, address);
            break;
        case BLOCK_NONE:
            DLOG(DBG_PARAM, "No device block fits and %s has no [EndOfFile]; defaults stay", kIniFilePath);
            FileCloseUnlock(file, IniFileLock);
            break;
    }
}

int AttachDeviceAddress(BlockOwner& owner, FILE* file) {
    long position = ftell(file);
    if (position < kSupportPointsBack)
        return -1;
    TextBuffer text;
    if (LoadWholeFile(file, text) != 0)
        return -1;
    char address[kPortPathMax];
    AddressToken(owner.physicalAddress, address);
    int result = RewriteSettingsFile(
        text.data, text.length, static_cast<size_t>(position - kSupportPointsBack), WriteAddress, address);
    FreeTextBuffer(text);
    if (result != 0)
        return -1;
    FileCloseUnlock(file, IniFileLock);
    return 0;
}

int AddDeviceBlock(BlockOwner& owner, long offset) {
    DLOG(DBG_INIT, "Entering %s", "IniDevParamAddBlock");
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file)
        return -1;
    TextBuffer text;
    if (offset < 0 || LoadWholeFile(file, text) != 0) {
        FileCloseUnlock(file, IniFileLock);
        return -1;
    }
    // Block numbers must stay distinct single digits: the new block takes the
    // lowest one that the file does not use yet.
    int number = LowestFreeBlockNumber(text.data, text.length);
    int result = -1;
    if (number < 0) {
        DLOG_ERR(DBG_INIT, "All ten device block numbers are in use; no block added for [%s]",
                 owner.devicePath);
    } else {
        *owner.figure = static_cast<int8_t>(number);
        result =
            RewriteSettingsFile(text.data, text.length, static_cast<size_t>(offset), WriteBlockOf, &owner);
        if (result != 0)
            *owner.figure = -1;
    }
    FreeTextBuffer(text);
    FileCloseUnlock(file, IniFileLock);
    return result;
}

void WriteOwnerBlock(const BlockOwner& owner, FILE* stream) {
    char address[kPortPathMax];
    AddressToken(owner.physicalAddress, address);
    WriteDeviceBlock(stream, *owner.param, *owner.figure, address, owner.settings->MaxDeviceNums);
}

void ReadOwnerBlock(BlockOwner& owner) {
    DLOG(DBG_INIT, "Entering %s", "IniDevParamRead");
    if (*owner.figure < 0)
        return;  // no block was chosen: the defaults stay
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file) {
        LogOpenFailure();
        return;
    }
    TextBuffer text;
    if (LoadWholeFile(file, text) == 0) {
        ReadDeviceBlock(text.data, text.length, *owner.figure, *owner.param);
        FreeTextBuffer(text);
    } else {
        DLOG_ERR(DBG_INIT, "Failed to read parameter file: %s.", kIniFilePath);
    }
    FileCloseUnlock(file, IniFileLock);
}

void ListDeviceParams(const DevParam& p) {
    DLOG(DBG_PARAM, "==============  Entering Device Parameter List  ==============");
    DLOG(DBG_PARAM, "EventType[%d], BtnType[%d]", p.EventType, p.BtnType);
    DLOG(DBG_PARAM, "ReportMode[%d], DetectRotation[%d]", p.ReportMode, p.DetectRotation);
    DLOG(DBG_PARAM, "Direction[%d], Orientation[%d]", p.Direction, p.Orientation);
    DLOG(DBG_PARAM, "ResolX[%d], ResolY[%d]", p.ResolX, p.ResolY);
    DLOG(DBG_PARAM, "RightClick[%d], RightClickDuration[%d], RightClickRange[%d]", p.RightClickEnable,
         p.RightClickDuration, p.RightClickRange);
    DLOG(DBG_PARAM, "EdgeCompensate[%d], Left[%d] Right[%d] Top[%d] Bottom[%d]", p.EdgeCompensate, p.EdgeLeft,
         p.EdgeRight, p.EdgeTop, p.EdgeBottom);
    DLOG(DBG_PARAM, "HoldFilter[%d], HoldRange[%d]", p.HoldFilterEnable, p.HoldRange);
    if (p.SplitRectMode == 9)
        DLOG(DBG_PARAM, "Customized SplitRect, Left[%d] Right[%d] Top[%d] Bottom[%d]", p.CustomRectLeft,
             p.CustomRectRight, p.CustomRectTop, p.CustomRectBottom);
    else
        DLOG(DBG_PARAM, "SplitRect Mode= %d", p.SplitRectMode);
    if (p.CalibrationMatrix.bInForce) {
        char matrix[160];
        FormatCalibration(p.CalibrationMatrix.value, matrix, sizeof(matrix));
        DLOG(DBG_PARAM, "CalibrationMatrix[%s]", matrix);
    }
    DLOG(DBG_PARAM, "--------------  Done with Device Parameter List  --------------");
}
