// The two log calls and the naming and clearing of log files.
#include "daemon/DebugLog.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/LogFormat.h"
#include "platform/Platform.h"

uint32_t DebugEnableBits = 1;
uint8_t ShowDebugPosition = 1;
char LogFilePath[128];
uint8_t LogToStandardError = 0;

namespace {

struct CategoryTag {
    uint32_t category;
    const char* tag;
};

constexpr CategoryTag kTags[] = {
    {DBG_MAIN, "<Main>"},       {DBG_INIT, "<Init>"}, {DBG_PARAM, "<Param>"}, {DBG_APP, "<App>"},
    {DBG_STORAGE, "<Storage>"}, {DBG_PIPE, "<Pipe>"}, {DBG_SHM, "<Shm>"},     {DBG_THREAD, "<Thread>"},
    {DBG_BEEP, "<Beep>"},       {DBG_SCAN, "<Scan>"}, {DBG_DATA, "<Data>"},   {DBG_PORT, "<Port>"},
};

// File entries of different threads are written whole, one after the other.
std::mutex g_FileMutex;

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); these overloads accept either.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
    return text;
}

void AppendToLogFile(const char* entry, size_t length) {
    std::lock_guard<std::mutex> lock(g_FileMutex);
    // Opened per entry so the file may be moved or removed at any time; never
    // through a link that someone planted in /data.
    int fd = plat::Open(LogFilePath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, entry, length);
    (void)written;  // a failed entry is dropped, like one whose file cannot be opened
    close(fd);
}

void WriteEntry(uint32_t category, bool isError, const char* format, va_list args) {
    int savedErrno = errno;
    uint8_t mode = ShowDebugPosition;
    if (mode > 2)
        return;

    timeval now{};
    gettimeofday(&now, nullptr);
    struct tm when {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &when);

    char message[kLogMessageMax + 1];
    vsnprintf(message, sizeof(message), format, args);

    char errorBuffer[128] = "";
    const char* errorText = nullptr;
    if (isError)
        errorText = ErrorText(strerror_r(savedErrno, errorBuffer, sizeof(errorBuffer)), errorBuffer);

    char entry[1024];
    size_t length = FormatLogEntry(entry, sizeof(entry), when, now.tv_usec, category, message, errorText);

    if (mode == 1 || mode == 2)
        plat::SystemLog(isError ? 6 : 3, kSystemLogTag, message);
    // Until the daemon detaches, a person at the terminal sees the whole
    // entry; afterwards standard error is /dev/null. In the foreground (-n)
    // the supervisor (init, systemd) keeps what arrives there.
    if (mode == 1 || mode == 2 || LogToStandardError)
        fputs(entry, stderr);
    if (mode == 0 || mode == 2)
        AppendToLogFile(entry, length);
    errno = savedErrno;
}

}  // namespace

const char* LogTagText(uint32_t category) {
    for (const CategoryTag& entry : kTags) {
        if (entry.category == category)
            return entry.tag;
    }
    return "";
}

size_t FormatLogEntry(char* out, size_t size, const struct tm& when, long microseconds, uint32_t category,
                      const char* message, const char* errorText) {
    if (size == 0)
        return 0;
    int written = snprintf(out, size, "[%02d:%02d:%02d:%03ld]-: %s %s%.*s%s%s\n", when.tm_hour, when.tm_min,
                           when.tm_sec, microseconds / 1000, LogTagText(category), errorText ? "[E] " : "",
                           static_cast<int>(kLogMessageMax), message, errorText ? ": " : "",
                           errorText ? errorText : "");
    if (written < 0) {
        out[0] = '\0';
        return 0;
    }
    if (static_cast<size_t>(written) >= size) {
        // Cut: keep the line end so the next entry starts on its own line.
        if (size >= 2)
            out[size - 2] = '\n';
        out[size - 1] = '\0';
        return size - 1;
    }
    return static_cast<size_t>(written);
}

int FormatLogFileName(char* out, size_t size, const struct tm& when) {
    int written = snprintf(out, size, "%s/%s_%d.%d.%d_%d.log", kLogDir, kProductWord, when.tm_year + 1900,
                           when.tm_mon + 1, when.tm_mday, when.tm_hour);
    return (written < 0 || static_cast<size_t>(written) >= size) ? -1 : 0;
}

void DebugLog(uint32_t category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteEntry(category, false, format, args);
    va_end(args);
}

void DebugLogError(uint32_t category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteEntry(category, true, format, args);
    va_end(args);
}

void WriteLogTag(FILE* destination, uint32_t category) {
    fprintf(destination, "%s ", LogTagText(category));
}

void RemoveOldDebugLogs() {
    plat::HostPath dir(kLogDir);
    char command[600];
    snprintf(command, sizeof(command), "rm %s/%s_*", dir.c_str(), kProductWord);
    if (plat::RunShell(command) == 0) {
        DLOG(DBG_MAIN, "All old debug logs are removed.");
    } else {
        DLOG_ERR(DBG_MAIN, "Remove all old debug log failed.");
    }
}

void MakeLogFileName() {
    time_t now = time(nullptr);
    struct tm when {};
    localtime_r(&now, &when);
    FormatLogFileName(LogFilePath, sizeof(LogFilePath), when);
    char dateText[32] = "";
    ctime_r(&now, dateText);
    DLOG(DBG_MAIN, "\n\t\t\t%s\t\t\t", dateText);
}
