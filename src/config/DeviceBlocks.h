// Per-device parameter blocks of the settings file: the locks and file
// helpers every access goes through, and the pure pieces (block writer, block
// reader, block choice, virtual-key lines) that the CDeviceObject members in
// src/device/DeviceBlockMembers.cpp glue to files.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/PortPath.h"
#include "config/DeviceParamRecord.h"
#include "config/GlobalSettings.h"
#include "config/SettingsOpen.h"
#include "config/WordReader.h"

// Guards the settings file and its temp file. Order: IniFileLock first.
extern pthread_mutex_t IniFileLock;
extern pthread_mutex_t TmpFileLock;

// Takes lock, then opens the logical path. Mode "r" opens an existing regular
// file for reading, as OpenSettingsForReading does; "w+" always creates a fresh file (an old file or link of
// that name is removed first, the new one is made exclusively), so nothing is
// written through a link. Never follows a link at the last component. A
// failed open releases the lock at once and returns nullptr.
FILE* FileOpenLocked(const char* path, const char* mode, pthread_mutex_t& lock);
// Closes the stream, then releases the lock. 0, or -1 when the close failed.
int FileCloseUnlock(FILE* stream, pthread_mutex_t& lock);

// The steps of a settings-file rewrite, reported to the test hook.
enum RewriteStep {
    REWRITE_TEMP_OPENED = 0,
    REWRITE_HEAD_WRITTEN,
    REWRITE_MIDDLE_WRITTEN,
    REWRITE_TAIL_WRITTEN,
    REWRITE_SYNCED,
    REWRITE_RENAMED,
    REWRITE_STEP_COUNT,
};
using RewriteStepHook = void (*)(int step);
// Test seam: called after each step of every rewrite; nullptr switches it off.
void SetRewriteStepHook(RewriteStepHook hook);

using MiddleWriter = void (*)(FILE* stream, void* context);
// Replaces the settings file with text[0, offset) + what middle writes +
// text[offset, length). The new content goes to the temp file, is flushed and
// synced to disk, and is renamed over the settings file, so the file is
// always either the old or the new one. The caller holds IniFileLock; this
// takes TmpFileLock. 0, or -1 with the settings file unchanged.
int RewriteSettingsFile(const char* text, size_t length, size_t offset, MiddleWriter middle, void* context);
// The temp file this process's rewrites use: kIniTmpPath unless set (a
// logical path; mirvakctl sets kCtlIniTmpPath). Set before any thread starts.
void SetSettingsTempPath(const char* logical);

// Loads a whole open file (from its start) into buffer, at most
// kMaxSettingsFileSize bytes. 0, or -1 with errno (EFBIG for a larger file).
struct TextBuffer {
    char* data;
    size_t length;
};
int LoadWholeFile(FILE* file, TextBuffer& buffer);
void FreeTextBuffer(TextBuffer& buffer);

// The address as it is stored in a block: one word of printable characters
// (white space and control bytes become '_'), "NULL" when empty.
void AddressToken(const char* address, char (&token)[kPortPathMax]);
// Whether a block's stored address names the device with this address token:
// the same word, or the token's first kLegacyAddressLength characters, which
// is all that earlier daemons stored of a longer address.
constexpr size_t kLegacyAddressLength = 63;
bool AddressNamesDevice(const char* stored, const char* token);

// Appends one device block to stream, byte for byte in the file's layout.
void WriteDeviceBlock(FILE* stream, const DevParam& param, int figure, const char* address,
                      int maxDeviceNums);

// Reads the first block "[Device_No.<figure>]" of the settings text into
// param. 1 when the header was found, 0 when the text ended first (param is
// then unchanged). A block without its end stops at the end of the text.
int ReadDeviceBlock(const char* text, size_t length, int figure, DevParam& param);

// Applies one key / value pair of a block's numeric part. 1 when the key is a
// block key (whether or not the value was taken), 0 for other words.
int ApplyDeviceKey(DevParam& param, const char* key, const char* value);

// One virtual-key line "VKEY_<n> <value>": the index (-1 when it is outside
// 0..9) and the key code. 0 when both were found, -1 otherwise.
int ParseVKeyLine(const char* key, const char* value, int* index, int32_t* code);
// Stores a virtual-key line in param's key table, with its log entries.
void ApplyVKeyLine(DevParam& param, const char* key, const char* value);

// Reads a CalibrationMatrix word into param's matrix, with its log entries;
// a word that is refused leaves the matrix as it was.
void ApplyCalibrationWord(DevParam& param, const char* value);

// The settings text with block figure's CalibrationMatrix lines replaced by
// one line "CalibrationMatrix\t\t<word>" in front of its "[EndOfDevice]";
// the rest of the text is kept byte for byte. out holds at least length +
// strlen(word) + kCalibLineExtra bytes. 0 with *outLength, or -1 when the
// text has no such block or the block has no end.
constexpr size_t kCalibLineExtra = 24;
int SetBlockCalibration(const char* text, size_t length, int figure, const char* word, char* out,
                        size_t outSize, size_t* outLength);

// Which block a device takes, from the whole settings text and the device's
// address token.
enum BlockChoiceKind {
    BLOCK_NONE = 0,  // no "[EndOfFile]" and no fitting block: defaults stay
    BLOCK_MATCH,     // a block carries the address
    BLOCK_ATTACH,    // an unclaimed block: write the address at offset
    BLOCK_INSERT,    // insert a new block at offset (in front of "[EndOfFile]")
};
struct BlockChoice {
    BlockChoiceKind kind;
    int figure;     // block number for MATCH and ATTACH
    size_t offset;  // ATTACH: insertion point of the address; INSERT: of the block
};
BlockChoice ChooseDeviceBlock(const char* text, size_t length, const char* address);

// Lowest block number 0..9 that no "[Device_No.<d>" header in text uses; -1
// when all ten are taken.
int LowestFreeBlockNumber(const char* text, size_t length);

// Next word of text at or after pos (the settings word syntax: white space
// separates, a word keeps its first kWordSize - 1 characters). Returns 1 with
// the word, its start and the position after it; 0 at the end.
int NextTextWord(const char* text, size_t length, size_t& pos, char (&word)[kWordSize], size_t* start);

// ---- the per-device routine on plain data ----
// What the block routine reads and writes of one device object; the
// CDeviceObject members fill it from their fields.
struct BlockOwner {
    DevParam* param;
    int8_t* figure;               // the device's block number, -1 while none
    const char* physicalAddress;  // as the device reported it
    const GlobalSettings* settings;
    int32_t baudRate;        // written on the BaudRate line of a generated file
    const char* devicePath;  // for log entries
};

// The whole routine: generate the file when it is missing, choose the block,
// read it and list the parameters.
void RunDeviceIniRoutine(BlockOwner& owner);
// Creates the settings file with one block, number 0. 0 or -1.
int GenerateSettingsFile(BlockOwner& owner);
// Chooses the block in the open settings file (held through IniFileLock) and
// closes it on every path.
void SelectDeviceBlock(BlockOwner& owner, FILE* file);
// Writes the address into the unclaimed block whose "SupportPoints" word ends
// at the file's position. 0 (the file is then closed) or -1 (still open).
int AttachDeviceAddress(BlockOwner& owner, FILE* file);
// Inserts a new block at offset, numbered with the lowest free number. 0 or -1.
int AddDeviceBlock(BlockOwner& owner, long offset);
void WriteOwnerBlock(const BlockOwner& owner, FILE* stream);
// Fills *owner.param from the block numbered *owner.figure.
void ReadOwnerBlock(BlockOwner& owner);
void ListDeviceParams(const DevParam& param);
