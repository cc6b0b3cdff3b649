// Locked opens of the settings file and its temp file, and the rewrite that
// replaces the settings file without ever leaving it missing or half written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "config/DeviceBlocks.h"
#include "config/GlobalSettings.h"

// These mutexes work between the threads of one process; they do not keep another process away
// from the files.
pthread_mutex_t IniFileLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t TmpFileLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Atomic, so the hook can be changed while a rewrite runs; ReportStep loads it once so that the
// test and the call see the same pointer.
std::atomic<RewriteStepHook> g_RewriteHook{nullptr};
// Only the pointer is kept, so a path given to SetSettingsTempPath must outlive its use here.
const char* g_TempPath = kIniTmpPath;

void ReportStep(int step) {
    if (RewriteStepHook hook = g_RewriteHook.load())
        hook(step);
}

// A fresh file: whatever has the name (a stale file, a link) is removed, and
// the new file is created exclusively.
int OpenFresh(const char* path) {
    plat::HostPath host(path);
    if (host.Result() != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The result is not needed: if the name is still there, O_EXCL makes the open below fail.
    unlink(host.c_str());
    return plat::Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// A zero count succeeds without calling fwrite, as for the head of a rewrite at offset 0.
bool WriteAll(FILE* stream, const char* bytes, size_t count) {
    return count == 0 || fwrite(bytes, 1, count, stream) == count;
}

// Makes the rename itself durable.
void SyncDataDirectory() {
    // Failure is ignored here, since the rename has already taken effect by then.
    int fd = plat::Open("/data", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

// On success the lock stays held until FileCloseUnlock; on failure it is already released, and the
// caller must not unlock it. Modes other than "r", "w" and "w+" fail with EINVAL.
FILE* FileOpenLocked(const char* path, const char* mode, pthread_mutex_t& lock) {
    pthread_mutex_lock(&lock);
    bool reading = strcmp(mode, "r") == 0;
    bool fresh = strcmp(mode, "w+") == 0 || strcmp(mode, "w") == 0;
    int fd = -1;
    if (reading)
        fd = OpenSettingsForReading(path);
    else if (fresh)
        fd = OpenFresh(path);
    else
        errno = EINVAL;
    FILE* stream = fd >= 0 ? fdopen(fd, mode) : nullptr;
    if (!stream) {
        // Saved first because close and the unlock may change errno. fdopen leaves the descriptor
        // open when it fails, so it is closed here.
        int error = errno;
        if (fd >= 0)
            close(fd);
        pthread_mutex_unlock(&lock);
        errno = error;  // the caller names the reason
        return nullptr;
    }
    return stream;
}

// fclose flushes buffered data, so its failure can mean lost writes and is returned. The lock is
// released either way.
int FileCloseUnlock(FILE* stream, pthread_mutex_t& lock) {
    int result = fclose(stream) == 0 ? 0 : -1;
    pthread_mutex_unlock(&lock);
    return result;
}

void SetSettingsTempPath(const char* logical) {
    g_TempPath = logical != nullptr ? logical : kIniTmpPath;
}

void SetRewriteStepHook(RewriteStepHook hook) {
    g_RewriteHook.store(hook);
}

// On success the caller owns the data and releases it with FreeTextBuffer; on failure the buffer
// stays empty and errno gives the reason.
int LoadWholeFile(FILE* file, TextBuffer& buffer) {
    buffer.data = nullptr;
    buffer.length = 0;
    if (fseek(file, 0, SEEK_SET) != 0)
        return -1;
    // The extra byte in each allocation is room for the terminator and is not counted in capacity.
    size_t capacity = 4096;
    char* data = static_cast<char*>(malloc(capacity + 1));
    if (!data) {
        errno = ENOMEM;
        return -1;
    }
    size_t length = 0;
    int error = 0;
    for (;;) {
        if (length == capacity) {
            // The file grew past the limit after it was opened.
            if (capacity > kMaxSettingsFileSize) {
                error = EFBIG;
                break;
            }
            // One byte beyond the limit tells a file of exactly the limit
            // from a larger one.
            capacity = capacity * 2 > kMaxSettingsFileSize ? kMaxSettingsFileSize + 1 : capacity * 2;
            char* grown = static_cast<char*>(realloc(data, capacity + 1));
            if (!grown) {
                error = ENOMEM;
                break;
            }
            data = grown;
        }
        // Cleared so that an old errno is not reported as the reason for a read error.
        errno = 0;
        size_t got = fread(data + length, 1, capacity - length, file);
        length += got;
        if (got == 0) {
            if (ferror(file))
                error = errno != 0 ? errno : EIO;
            break;
        }
    }
    // Catches a file over the limit that ended before the buffer was full.
    if (error == 0 && length > kMaxSettingsFileSize)
        error = EFBIG;
    if (error != 0) {
        free(data);
        errno = error;
        return -1;
    }
    data[length] = '\0';
    buffer.data = data;
    buffer.length = length;
    return 0;
}

void FreeTextBuffer(TextBuffer& buffer) {
    free(buffer.data);
    buffer.data = nullptr;
    buffer.length = 0;
}

// The new file is text up to offset, then whatever middle writes, then the rest of text. An offset
// past the end is clamped, which makes it an append.
int RewriteSettingsFile(const char* text, size_t length, size_t offset, MiddleWriter middle, void* context) {
    if (offset > length)
        offset = length;
    FILE* temp = FileOpenLocked(g_TempPath, "w+", TmpFileLock);
    if (!temp) {
        DLOG_ERR(DBG_INIT, "Create temp param file failed, please modify param manually");
        return -1;
    }
    ReportStep(REWRITE_TEMP_OPENED);
    bool ok = WriteAll(temp, text, offset);
    ReportStep(REWRITE_HEAD_WRITTEN);
    // middle returns nothing; its write errors show up in the ferror test before the sync.
    if (ok && middle)
        middle(temp, context);
    ReportStep(REWRITE_MIDDLE_WRITTEN);
    ok = ok && WriteAll(temp, text + offset, length - offset);
    ReportStep(REWRITE_TAIL_WRITTEN);
    // The stream buffer must reach the kernel before fsync can put it on disk, and both must
    // happen before the rename exposes the file.
    ok = ok && fflush(temp) == 0 && !ferror(temp) && fsync(fileno(temp)) == 0;
    ReportStep(REWRITE_SYNCED);
    // The close stands on the left of && so that it also runs, and unlocks, after an earlier
    // failure.
    ok = FileCloseUnlock(temp, TmpFileLock) == 0 && ok;

    plat::HostPath tempHost(g_TempPath);
    plat::HostPath iniHost(kIniFilePath);
    if (ok)
        ok =
            tempHost.Result() == 0 && iniHost.Result() == 0 && rename(tempHost.c_str(), iniHost.c_str()) == 0;
    if (!ok) {
        DLOG_ERR(DBG_INIT, "Writing %s failed (%s); the file stays as it was", kIniFilePath, strerror(errno));
        if (tempHost.Result() == 0)
            unlink(tempHost.c_str());
        return -1;
    }
    ReportStep(REWRITE_RENAMED);
    SyncDataDirectory();
    return 0;
}
