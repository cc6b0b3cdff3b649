// Diagnostic output by category: a dated log file under /data, the system log
// under the tag "TouchD", or both. Every call site tests its category bit
// first, through DLOG / DLOG_ERR, so a disabled category costs one test.
#pragma once

#include <cstdint>
#include <cstdio>

extern uint32_t DebugEnableBits;
extern uint8_t ShowDebugPosition;
extern char LogFilePath[128];
// Option -n: every entry also goes to standard error, whatever the destination.
extern uint8_t LogToStandardError;

enum DebugCategory : uint32_t {
    DBG_MAIN = 0x1,
    DBG_INIT = 0x2,
    DBG_PARAM = 0x4,
    DBG_EVENT = 0x8,
    DBG_APP = 0x10,
    DBG_STORAGE = 0x20,
    DBG_PIPE = 0x40,
    DBG_SHM = 0x100,
    DBG_THREAD = 0x200,
    DBG_CMD = 0x800,
    DBG_BEEP = 0x1000,
    DBG_VKEY = 0x2000,
    DBG_SCAN = 0x10000,
    DBG_EEPROM = 0x40000,
    DBG_HOOK = 0x80000,
    DBG_DATA = 0x100000,
    DBG_PORT = 0x200000,
    DBG_VERIFY = 0x400000,
};

void DebugLog(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An error entry that ends in the text of errno as it was at the call: for
// use right after the call that failed.
void DebugLogError(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An error entry with the text of error, or none when error is 0: for
// failures that no system call reported, or whose error was saved earlier.
void DebugLogErrorNumber(uint32_t category, int error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void WriteLogTag(FILE* destination, uint32_t category);
void RemoveOldDebugLogs();
void MakeLogFileName();

#define DLOG(category, ...)                    \
    do {                                       \
        if (DebugEnableBits & (category))      \
            DebugLog((category), __VA_ARGS__); \
    } while (0)

#define DLOG_ERRNUM(category, error, ...)                          \
    do {                                                           \
        if (DebugEnableBits & (category))                          \
            DebugLogErrorNumber((category), (error), __VA_ARGS__); \
    } while (0)

#define DLOG_ERR(category, ...)                     \
    do {                                            \
        if (DebugEnableBits & (category))           \
            DebugLogError((category), __VA_ARGS__); \
    } while (0)
