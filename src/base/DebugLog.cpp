// The two log calls and the naming and clearing of log files.
#include "base/DebugLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/LogFormat.h"
#include "base/LogHold.h"
#include "base/Platform.h"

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

void CopyToStandardError(const char* entry, size_t length);

// What stands at the log file's name in words, from its lstat mode.
const char* KindOfFile(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device node";
    return "another kind of file";
}

// Opens the log file for one entry, as the settings and PID files are opened:
// without blocking (a FIFO at the name must stall no thread, and the thread
// that logs holds the file lock), without following a link, and only when it
// is a regular file, which is created when the name is free. The
// descriptor, or -1 with *kind set to what stands there (nullptr when the
// open itself failed, errno then says why).
int OpenLogFile(const char** kind) {
    *kind = nullptr;
    plat::HostPath host(LogFilePath);
    if (host.Result() != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat info;
    if (lstat(host.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *kind = KindOfFile(info.st_mode);
        return -1;
    }
    int fd =
        plat::Open(LogFilePath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Swapped in since the look: a link, a FIFO without a reader, a socket.
        const int error = errno;
        if (lstat(host.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            *kind = KindOfFile(info.st_mode);
        errno = error;
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *kind = fstat(fd, &info) == 0 ? KindOfFile(info.st_mode) : "another kind of file";
        close(fd);
        return -1;
    }
    return fd;
}

// Why file entries are dropped now: "" while they are written. A refusal is
// reported when it begins or changes, not at every entry.
char g_LogRefusal[320] = "";

// Returns true when the refusal in text is new (and keeps it).
bool NoteLogRefusal(const char* text) {
    if (strcmp(g_LogRefusal, text) == 0)
        return false;
    snprintf(g_LogRefusal, sizeof(g_LogRefusal), "%s", text);
    return true;
}

// A log file that cannot be had is said where someone looks: on standard
// error and in the system log, whatever the destination; the entries of the
// file are dropped meanwhile and the daemon runs on.
void ReportLogRefusal(const char* text) {
    char line[400];
    int length = snprintf(line, sizeof(line), "MirvakD: %s\n", text);
    if (length > 0)
        CopyToStandardError(line, static_cast<size_t>(length) < sizeof(line) ? length : sizeof(line) - 1);
    plat::SystemLog(6, kSystemLogTag, text);
}

void AppendToLogFile(const char* entry, size_t length) {
    char refusal[320] = "";
    {
        std::lock_guard<std::mutex> lock(g_FileMutex);
        // Opened per entry so the file may be moved or removed at any time; a
        // new one is made at the name by the next entry.
        const char* kind = nullptr;
        int fd = OpenLogFile(&kind);
        if (fd >= 0) {
            g_LogRefusal[0] = '\0';
            ssize_t written = write(fd, entry, length);
            (void)written;  // a failed entry is dropped, like one whose file cannot be opened
            close(fd);
            return;
        }
        char text[320];
        if (kind != nullptr) {
            snprintf(text, sizeof(text), "Log file %s is %s, not a regular file; its entries are dropped",
                     LogFilePath, kind);
        } else {
            char errorBuffer[128] = "";
            snprintf(text, sizeof(text), "Log file %s cannot be opened: %s; its entries are dropped",
                     LogFilePath,
                     ErrorText(strerror_r(errno, errorBuffer, sizeof(errorBuffer)), errorBuffer));
        }
        if (NoteLogRefusal(text))
            snprintf(refusal, sizeof(refusal), "%s", text);
    }
    // Outside the lock: the report may itself find standard error gone and
    // log that.
    if (refusal[0] != '\0')
        ReportLogRefusal(refusal);
}

// Bytes the log file of this run's name already held when the name was
// made: entries of an earlier run in the same hour, removed with the other
// old logs once this start goes on to run.
off_t g_EarlierBytes = 0;

// The entries held on this thread, or none (see LogHold).
thread_local LogHold* t_Hold = nullptr;

void OutputEntry(uint32_t category, const timeval& at, const char* message, const char* errorText);

// Set once standard error has gone away (the reader of a pipe ended, a
// terminal hung up): from then on entries go only to their other
// destinations, and the daemon runs on.
std::atomic<bool> g_StandardErrorGone{false};

void NoteStandardErrorGone(int error) {
    if (!(DebugEnableBits & DBG_MAIN))
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    char errorBuffer[128] = "";
    OutputEntry(DBG_MAIN, now, "Standard error is gone; entries go on to their other destinations only",
                ErrorText(strerror_r(error, errorBuffer, sizeof(errorBuffer)), errorBuffer));
}

// One entry to standard error, whole. A failed write other than a full
// non-blocking stream ends the copies; the entry of that notice goes to the
// other destinations (the flag is set first).
void CopyToStandardError(const char* entry, size_t length) {
    if (g_StandardErrorGone.load(std::memory_order_relaxed))
        return;
    while (length > 0) {
        const ssize_t written = write(2, entry, length);
        if (written > 0) {
            entry += written;
            length -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            return;  // this entry is dropped; the stream may drain
        const int error = written < 0 ? errno : EIO;
        if (!g_StandardErrorGone.exchange(true))
            NoteStandardErrorGone(error);
        return;
    }
}

// errorText: nullptr for an ordinary entry, "" for an error entry without one.
void OutputEntry(uint32_t category, const timeval& at, const char* message, const char* errorText) {
    uint8_t mode = ShowDebugPosition;
    if (mode > 2)
        return;
    struct tm when {};
    time_t seconds = at.tv_sec;
    localtime_r(&seconds, &when);
    char entry[1024];
    size_t length = FormatLogEntry(entry, sizeof(entry), when, at.tv_usec, category, message, errorText);

    if (mode == 1 || mode == 2)
        plat::SystemLog(errorText ? 6 : 3, kSystemLogTag, message);
    // Until the daemon detaches, a person at the terminal sees the whole
    // entry; afterwards standard error is /dev/null. In the foreground (-n)
    // the supervisor (init, systemd) keeps what arrives there.
    if (mode == 1 || mode == 2 || LogToStandardError)
        CopyToStandardError(entry, length);
    if (mode == 0 || mode == 2)
        AppendToLogFile(entry, length);
}

void OutputEntry(const HeldLogEntry& e) {
    OutputEntry(e.category, e.when, e.message.c_str(), e.isError ? e.errorText.c_str() : nullptr);
}

// error: the error number of the call that failed, 0 for an error entry
// without one; ignored for ordinary entries.
void WriteEntry(uint32_t category, bool isError, int error, const char* format, va_list args) {
    int savedErrno = errno;
    if (ShowDebugPosition > 2)
        return;

    timeval now{};
    gettimeofday(&now, nullptr);
    char message[kLogMessageMax + 1];
    vsnprintf(message, sizeof(message), format, args);
    char errorBuffer[128] = "";
    const char* errorText = nullptr;
    if (isError)
        errorText =
            error != 0 ? ErrorText(strerror_r(error, errorBuffer, sizeof(errorBuffer)), errorBuffer) : "";

    if (t_Hold != nullptr) {
        HeldLogEntry e;
        e.category = category;
        e.isError = isError;
        e.when = now;
        e.message = message;
        e.errorText = errorText ? errorText : "";
        t_Hold->Keep(std::move(e));
    } else {
        OutputEntry(category, now, message, errorText);
    }
    errno = savedErrno;
}

bool HasLogPrefix(const char* name) {
    size_t word = strlen(kProductWord);
    return strncmp(name, kProductWord, word) == 0 && name[word] == '_';
}

// What a start logs before it knows that it runs is a few kilobytes.
constexpr off_t kMaxOwnEntries = 1 << 20;

// Drops the first `bytes` of the log file: what an earlier run of the same
// hour wrote before this start named the file.
int CutEarlierEntries(const char* hostFile, off_t bytes) {
    std::lock_guard<std::mutex> lock(g_FileMutex);
    int in = open(hostFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno == ENOENT ? 0 : -1;
    // Someone else shortened or swelled the file meanwhile, or put something
    // else at its name: it is left alone.
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < bytes ||
        st.st_size - bytes > kMaxOwnEntries || lseek(in, bytes, SEEK_SET) != bytes) {
        close(in);
        return 0;
    }
    std::string rest;
    char chunk[4096];
    ssize_t got;
    while (rest.size() < kMaxOwnEntries && (got = read(in, chunk, sizeof(chunk))) > 0)
        rest.append(chunk, static_cast<size_t>(got));
    close(in);
    // The rest is only what this start logged so far; rewriting it in place
    // keeps the file's name and rights.
    int out = open(hostFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (out < 0)
        return -1;
    if (fstat(out, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(out, 0) != 0) {
        close(out);
        return -1;
    }
    ssize_t written = write(out, rest.data(), rest.size());
    int saved = errno;
    close(out);
    errno = saved;
    return written == static_cast<ssize_t>(rest.size()) ? 0 : -1;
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
                           static_cast<int>(kLogMessageMax), message, errorText && *errorText ? ": " : "",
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
    WriteEntry(category, false, 0, format, args);
    va_end(args);
}

void DebugLogError(uint32_t category, const char* format, ...) {
    int error = errno;
    va_list args;
    va_start(args, format);
    WriteEntry(category, true, error, format, args);
    va_end(args);
}

void DebugLogErrorNumber(uint32_t category, int error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteEntry(category, true, error, format, args);
    va_end(args);
}

void WriteLogTag(FILE* destination, uint32_t category) {
    fprintf(destination, "%s ", LogTagText(category));
}

void RemoveOldDebugLogs() {
    plat::HostPath dir(kLogDir);
    plat::HostPath own(LogFilePath);
    if (dir.Result() != 0 || own.Result() != 0)
        return;
    const char* ownName = strrchr(own.c_str(), '/');
    ownName = ownName ? ownName + 1 : own.c_str();
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        DLOG_ERR(DBG_MAIN, "Remove all old debug log failed.");
        return;
    }
    std::vector<std::string> old;
    while (struct dirent64* entry = readdir64(listing)) {
        if (HasLogPrefix(entry->d_name) && strcmp(entry->d_name, ownName) != 0)
            old.emplace_back(entry->d_name);
    }
    closedir(listing);

    int removed = 0;
    int failed = 0;
    for (const std::string& name : old) {
        std::string path = std::string(dir.c_str()) + "/" + name;
        if (unlink(path.c_str()) == 0) {
            ++removed;
        } else {
            ++failed;
            DLOG_ERR(DBG_MAIN, "Remove old debug log %s/%s failed.", kLogDir, name.c_str());
        }
    }
    if (g_EarlierBytes > 0) {
        if (CutEarlierEntries(own.c_str(), g_EarlierBytes) == 0) {
            ++removed;
        } else {
            ++failed;
            DLOG_ERR(DBG_MAIN, "Remove earlier entries from %s failed.", LogFilePath);
        }
        g_EarlierBytes = 0;
    }
    if (removed > 0 && failed == 0)
        DLOG(DBG_MAIN, "All old debug logs are removed.");
    else if (failed > 0)
        DLOG_ERRNUM(DBG_MAIN, 0, "Remove all old debug log failed.");
}

void MakeLogFileName() {
    time_t now = time(nullptr);
    struct tm when {};
    localtime_r(&now, &when);
    FormatLogFileName(LogFilePath, sizeof(LogFilePath), when);
    plat::HostPath own(LogFilePath);
    struct stat st;
    g_EarlierBytes =
        (own.Result() == 0 && lstat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : 0;
    char dateText[32] = "";
    ctime_r(&now, dateText);
    DLOG(DBG_MAIN, "\n\t\t\t%s\t\t\t", dateText);
}

void LogHold::Begin() {
    m_Held.clear();
    m_Dropped = 0;
    t_Hold = this;
}

void LogHold::Keep(HeldLogEntry&& entry) {
    if (m_Held.size() < kMaxHeldEntries)
        m_Held.push_back(std::move(entry));
    else
        ++m_Dropped;
}

void LogHold::MarkEvents(size_t from) {
    for (size_t i = from; i < m_Held.size(); ++i)
        m_Held[i].event = true;
}

LogHold* CurrentLogHold() {
    return t_Hold;
}

void LogHold::End() {
    if (t_Hold == this)
        t_Hold = nullptr;
    std::vector<HeldLogEntry> found;
    for (const HeldLogEntry& e : m_Held)
        if (!e.event)
            found.push_back(e);
    bool same = found.size() == m_Last.size() && m_Dropped == m_LastDropped;
    for (size_t i = 0; same && i < found.size(); ++i) {
        const HeldLogEntry& a = found[i];
        const HeldLogEntry& b = m_Last[i];
        same = a.category == b.category && a.isError == b.isError && a.message == b.message &&
               a.errorText == b.errorText;
    }
    for (const HeldLogEntry& e : m_Held)
        if (!same || e.event)
            OutputEntry(e);
    if (!same && m_Dropped > 0 && (DebugEnableBits & DBG_MAIN))
        DebugLog(DBG_MAIN, "%u more entries of this pass were not logged", m_Dropped);
    m_Last.swap(found);
    m_LastDropped = m_Dropped;
    m_Held.clear();
}
