// A device object's side of the settings file: finding or making its block,
// reading it into DevParam and listing the result.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "config/DeviceParams.h"
#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "platform/Platform.h"

namespace {

// Length of "SupportPoints" plus the character in front of it.
constexpr long kSupportPointsBack = 14;

// Just a definite "no such entry" counts as missing. Other errors, such as denied access, do not
// lead to a new file being generated, and since lstat does not follow links, a dangling link
// counts as present.
bool SettingsFileMissing() {
    plat::HostPath host(kIniFilePath);
    struct stat info;
    return host.Result() == 0 && lstat(host.c_str(), &info) != 0 && errno == ENOENT;
}

// Context for WriteAddress. The token is borrowed, so the buffer it points to has to live until
// RewriteSettingsFile returns.
struct AddressInsert {
    const char* token;
};

// Writes no line break: the text goes behind an existing "Physical_Address" whose line break
// follows the insertion point.
void WriteAddress(FILE* stream, void* context) {
    fprintf(stream, "\t\t%s", static_cast<AddressInsert*>(context)->token);
}

// Adapts the member to the MiddleWriter signature. The device's m_DeviceFigure must be set before
// the rewrite starts, as it is printed in the block header.
void WriteBlockOf(FILE* stream, void* context) {
    static_cast<CDeviceObject*>(context)->IniDevWriteBlock(stream);
}

// Carries the baud rate separately because it can come from the device or from the settings, which
// IniDevGenerateFile decides.
struct GeneratedFile {
    CDeviceObject* device;
    int32_t baudRate;
};

void WriteGeneratedFile(FILE* stream, void* context) {
    GeneratedFile* file = static_cast<GeneratedFile*>(context);
    fprintf(stream, "%s\n", "[MirvakA.ini]");
    // Must stay the first pair and in hex: the reader of the global section takes DebugEnableBits
    // from the first pair alone and parses the later ones as decimal.
    fprintf(stream, "DebugEnableBits\t\t%x\n", DebugEnableBits);
    fprintf(stream, "ShowDebugPosition\t%d\n", ShowDebugPosition);
    fprintf(stream, "DeviceNums\t\t%d\n", file->device->m_pSettings->MaxDeviceNums);
    fprintf(stream, "BaudRate\t\t%d\n", file->baudRate);
    fprintf(stream, "[String]\n");
    // "default" is the word the string section skips, so this line shows the key without setting a
    // custom path.
    fprintf(stream, "SerialPath\t\tdefault\n");
    fprintf(stream, "\n");
    file->device->IniDevWriteBlock(stream);
    // Later insertions depend on this marker; without it, a device that fits no block gets
    // BLOCK_NONE and keeps its defaults.
    fprintf(stream, "\n[EndOfFile]");
}

}  // namespace

// Runs the steps in a fixed order: make sure a file exists, settle m_DeviceFigure, then read that
// block over the values already in DevParam. An early return leaves DevParam as it was, so the
// defaults have to be in place before the call.
void CDeviceObject::DevIniRoutine() {
    DLOG(DBG_MAIN, "Entering %s", "DevIniRoutine");
    if (SettingsFileMissing()) {
        DLOG(DBG_MAIN, "ini parameter file %s doesn't exist.", kIniFilePath);
        // The result is not needed here: if no file could be made, the open below fails and the
        // routine returns with the defaults.
        IniDevGenerateFile();
    }
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file) {
        DLOG(DBG_INIT, "Failed to open parameter file: %s.", kIniFilePath);
        return;
    }
    char marker[64] = {};
    // The width 63 leaves room for the terminator, and the zeroed buffer keeps the log entry
    // printable when the file is empty.
    if (fscanf(file, "%63s", marker) != 1 || strcmp(marker, "[MirvakA.ini]") != 0) {
        DLOG_ERR(DBG_INIT, " This is invalid .ini file: %s, set parameters to default.", marker);
        FileCloseUnlock(file, IniFileLock);
        return;
    }
    if (m_pSettings->MaxDeviceNums < 2) {
        // A single controller always uses block 0, whatever address it carries.
        m_DeviceFigure = 0;
        // The lock has to be released before IniDevParamRead, which takes it again for its own
        // open. In the other branch IniDevParamPhys takes over the stream and closes it on its
        // paths.
        FileCloseUnlock(file, IniFileLock);
    } else {
        IniDevParamPhys(file);
    }
    IniDevParamRead();
    IniDevParamList();
    DLOG(DBG_MAIN, "Leave %s", "DevIniRoutine");
}

int CDeviceObject::IniDevGenerateFile() {
    DLOG(DBG_MAIN, "Entering %s", "IniDevGenerateFile");
    // A serial device writes the rate it runs at itself; other interfaces write the configured
    // one.
    GeneratedFile file = {this, m_DevInterface == DEV_RS232 ? m_BaudRate : m_pSettings->BaudRate};
    pthread_mutex_lock(&IniFileLock);
    // Set before the rewrite because the block writer prints it, giving "[Device_No.0]".
    m_DeviceFigure = 0;
    // With empty old text the new file consists of just what WriteGeneratedFile writes.
    // RewriteSettingsFile expects its caller to hold IniFileLock, hence the explicit lock around
    // it.
    int result = RewriteSettingsFile("", 0, 0, WriteGeneratedFile, &file);
    pthread_mutex_unlock(&IniFileLock);
    if (result != 0)
        DLOG_ERR(DBG_INIT, "Failed to generate ini file");
    return result;
}

// Takes over the open stream together with the lock. On return both are released, and
// m_DeviceFigure names the block to read or is negative when an attach failed.
void CDeviceObject::IniDevParamPhys(FILE* file) {
    DLOG(DBG_INIT, "Entering %s", "IniDevParamPhys");
    TextBuffer text;
    if (LoadWholeFile(file, text) != 0) {
        DLOG_ERR(DBG_INIT, "Failed to read parameter file: %s.", kIniFilePath);
        FileCloseUnlock(file, IniFileLock);
        return;
    }
    char address[64];
    AddressToken(m_PhysicalAddress, address);
    BlockChoice choice = ChooseDeviceBlock(text.data, text.length, address);
    // The choice holds numbers and no pointers into the text, so the buffer can go before it is
    // used.
    FreeTextBuffer(text);

    switch (choice.kind) {
        case BLOCK_MATCH:
            m_DeviceFigure = static_cast<int8_t>(choice.figure);
            DLOG(DBG_PARAM, "Found match physical address [%s], device figure [%d] ", address,
                 m_DeviceFigure);
            FileCloseUnlock(file, IniFileLock);
            break;
        case BLOCK_ATTACH:
            // IniDevAttachPhys expects the position right behind "SupportPoints". If the word
            // starts at byte 200, the offset is 199 and the seek goes to 213, which is 200 plus
            // its 13 characters.
            if (fseek(file, static_cast<long>(choice.offset) + kSupportPointsBack, SEEK_SET) == 0 &&
                IniDevAttachPhys(file) == 0) {
                m_DeviceFigure = static_cast<int8_t>(choice.figure);
                DLOG(DBG_PARAM, "Attach physical address [%s] with device figure [%d]", address,
                     m_DeviceFigure);
            } else {
                DLOG(DBG_PARAM, "Add physical address failed, use default setting");
                // A negative number makes IniDevParamRead return at once. The stream is closed
                // here because a failed attach leaves it open.
                m_DeviceFigure = -1;
                FileCloseUnlock(file, IniFileLock);
            }
            break;
        case BLOCK_INSERT:
            // Closed first because IniDevParamAddBlock opens the file and takes the lock itself.
            FileCloseUnlock(file, IniFileLock);
            if (IniDevParamAddBlock(static_cast<long>(choice.offset)) == 0)
                DLOG(DBG_PARAM, "Generate device parameter block, device figure[%d] ,address[%s]",
                     m_DeviceFigure, address);
            break;
        case BLOCK_NONE:
            DLOG(DBG_PARAM, "No device block fits and %s has no [EndOfFile]; defaults stay", kIniFilePath);
            FileCloseUnlock(file, IniFileLock);
            break;
    }
}

int CDeviceObject::IniDevAttachPhys(FILE* file) {
    // Read before LoadWholeFile, which reads from the start of the file and so moves the position.
    long position = ftell(file);
    // Keeps the subtraction below from going negative, which the cast to size_t would turn into a
    // huge offset.
    if (position < kSupportPointsBack)
        return -1;
    TextBuffer text;
    if (LoadWholeFile(file, text) != 0)
        return -1;
    char address[64];
    AddressToken(m_PhysicalAddress, address);
    AddressInsert insert = {address};
    // Undoes the caller's seek: 213 - 14 = 199, the line break after "Physical_Address". The token
    // goes in front of it, and the rest of the file is copied unchanged.
    int result = RewriteSettingsFile(
        text.data, text.length, static_cast<size_t>(position - kSupportPointsBack), WriteAddress, &insert);
    FreeTextBuffer(text);
    if (result != 0)
        return -1;
    // Closed after the rewrite, so IniFileLock is held until the new file is in place.
    FileCloseUnlock(file, IniFileLock);
    return 0;
}

int CDeviceObject::IniDevParamAddBlock(long offset) {
    DLOG(DBG_INIT, "Entering %s", "IniDevParamAddBlock");
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file)
        return -1;
    TextBuffer text;
    // A negative offset is refused before anything is loaded, so this path has no buffer to free.
    if (offset < 0 || LoadWholeFile(file, text) != 0) {
        FileCloseUnlock(file, IniFileLock);
        return -1;
    }
    // Numbers must stay distinct single digits: the new block takes the
    // lowest one that the file does not use yet.
    int number = LowestFreeBlockNumber(text.data, text.length);
    int result = -1;
    if (number < 0) {
        DLOG_ERR(DBG_INIT, "All ten device block numbers are in use; no block added for [%s]", m_DevicePath);
    } else {
        // WriteBlockOf prints this number, so it must be set before the rewrite; a failed rewrite
        // takes it back so that no block is read for it.
        m_DeviceFigure = static_cast<int8_t>(number);
        result = RewriteSettingsFile(text.data, text.length, static_cast<size_t>(offset), WriteBlockOf, this);
        if (result != 0)
            m_DeviceFigure = -1;
    }
    FreeTextBuffer(text);
    FileCloseUnlock(file, IniFileLock);
    return result;
}

// Uses the same token as the search in IniDevParamPhys, so a block written with its address is
// found again on the next run.
void CDeviceObject::IniDevWriteBlock(FILE* stream) {
    char address[64];
    AddressToken(m_PhysicalAddress, address);
    WriteDeviceBlock(stream, DevParam, m_DeviceFigure, address, m_pSettings->MaxDeviceNums);
}

void CDeviceObject::IniDevParamRead() {
    DLOG(DBG_INIT, "Entering %s", "IniDevParamRead");
    if (m_DeviceFigure < 0)
        return;  // no block was chosen: the defaults stay
    // Opened afresh because a rewrite replaces the file by renaming; a stream opened earlier would
    // still show the old content.
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file) {
        DLOG(DBG_INIT, "Failed to open parameter file: %s.", kIniFilePath);
        return;
    }
    TextBuffer text;
    if (LoadWholeFile(file, text) == 0) {
        // If the header is not found, DevParam stays unchanged, so the result needs no check.
        ReadDeviceBlock(text.data, text.length, m_DeviceFigure, DevParam);
        FreeTextBuffer(text);
    } else {
        DLOG_ERR(DBG_INIT, "Failed to read parameter file: %s.", kIniFilePath);
    }
    FileCloseUnlock(file, IniFileLock);
}

void CDeviceObject::ParseVKEYini(const char* key, const char* value) {
    ApplyVKeyLine(DevParam, key, value);
}

void CDeviceObject::IniDevParamList() {
    // The word "struct" is required: inside this class the member named DevParam hides the type of
    // the same name.
    const struct DevParam& p = DevParam;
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
    // Mode 9 is the one that goes with the CustomRect values, so the rectangle is listed just for
    // it.
    if (p.SplitRectMode == 9)
        DLOG(DBG_PARAM, "Customized SplitRect, Left[%d] Right[%d] Top[%d] Bottom[%d]", p.CustomRectLeft,
             p.CustomRectRight, p.CustomRectTop, p.CustomRectBottom);
    else
        DLOG(DBG_PARAM, "SplitRect Mode= %d", p.SplitRectMode);
    DLOG(DBG_PARAM, "--------------  Done with Device Parameter List  --------------");
}
