// Opening the settings file for reading, with the refusals both readers share.
#include "config/SettingsOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/Platform.h"

static_assert(kMaxSettingsFileSize == 1048576, "the refusal text names the limit");

int OpenSettingsForReading(const char* logical) {
    int fd = plat::Open(logical, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (static_cast<unsigned long long>(info.st_size) > kMaxSettingsFileSize)
        error = EFBIG;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    // The readers use stdio on it; a regular file never blocks, but keep the
    // descriptor as an ordinary one.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

const char* SettingsRefusal(int error) {
    switch (error) {
        case ELOOP:
            return "it is a symbolic link, which is not followed";
        case EINVAL:
            return "it is not a regular file";
        case EFBIG:
            return "it is larger than the limit of 1048576 bytes";
        default:
            return nullptr;
    }
}
