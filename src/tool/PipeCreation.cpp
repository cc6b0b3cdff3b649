// Creating and opening the tool pipes in /data without being fooled by what
// someone else left at their paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "tool/ToolPipes.h"

namespace {

bool CreateFifo(const char* hostPath, mode_t permissions) {
    if (mknod(hostPath, S_IFIFO | permissions, 0) == 0)
        return true;
    // Another device object may have created it a moment ago.
    return errno == EEXIST;
}

// Something that is not a FIFO at a pipe path (a file left behind, or a link
// planted to make the daemon write elsewhere) is removed, not opened.
bool ReplaceNonFifo(const char* path, const char* hostPath, const struct stat& st) {
    // Found, not failed: the entry carries no error text.
    DLOG_ERRNUM(DBG_PIPE, 0, "Pipe path %s is %s, not a FIFO. Replace it with a FIFO", path,
                S_ISLNK(st.st_mode) ? "a symbolic link" : "another kind of file");
    if (unlink(hostPath) != 0) {
        DLOG_ERR(DBG_PIPE, "Remove %s failed", path);
        return false;
    }
    return true;
}

// A FIFO that belongs to someone other than the daemon (or root) stays in
// that user's hands: the owner may open it to all again whenever it likes,
// whatever group and rights the daemon gives it. The daemon uses its own.
bool IsForeignOwned(const struct stat& st) {
    return st.st_uid != geteuid() && st.st_uid != 0;
}

bool ReplaceForeignFifo(const char* path, const char* hostPath, const struct stat& st) {
    DLOG_ERRNUM(DBG_PIPE, 0, "Pipe path %s is a FIFO of user %d. Replace it with a FIFO of the daemon's own",
                path, static_cast<int>(st.st_uid));
    if (unlink(hostPath) != 0) {
        DLOG_ERR(DBG_PIPE, "Remove %s failed", path);
        return false;
    }
    return true;
}

}  // namespace

int OpenAppPipe(const char* path, mode_t permissions, int flags, int32_t gid) {
    plat::HostPath host(path);
    if (host.Result() != 0)
        return -1;
    struct stat st;
    bool create = true;
    if (lstat(host.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) && !IsForeignOwned(st))
            create = false;
        else if (S_ISFIFO(st.st_mode) ? !ReplaceForeignFifo(path, host.c_str(), st)
                                      : !ReplaceNonFifo(path, host.c_str(), st))
            return -1;
    }
    if (create && !CreateFifo(host.c_str(), permissions))
        return -1;

    int fd = plat::Open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Whatever was swapped in between the check and the open is refused.
    const int statError = fstat(fd, &st) != 0 ? errno : 0;
    if (statError != 0 || !S_ISFIFO(st.st_mode) || IsForeignOwned(st)) {
        DLOG_ERRNUM(DBG_PIPE, statError, "Pipe path %s is not a FIFO of the daemon's own after open", path);
        close(fd);
        return -1;
    }
    if (gid >= 0) {
        // Only the tool's group, whoever left the FIFO there and however.
        if (fchown(fd, (uid_t)-1, (gid_t)gid) != 0 || fchmod(fd, permissions) != 0) {
            DLOG_ERR(DBG_PIPE, "Give %s to group %d failed", path, (int)gid);
            close(fd);
            return -1;
        }
    } else if (create) {
        // The file-creation mask must not narrow what the tool needs.
        fchmod(fd, permissions);
    }
    return fd;
}
