#include "device/EventNodeAccess.h"

#include <dirent.h>
#include <errno.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "report/UinputDevice.h"

namespace {

constexpr mode_t kEventNodeMode = 0666;
constexpr mode_t kEventNodeGroupMode = 0660;
// Room for the nodes of one call; the searches neither store nor count matches beyond it.
constexpr int kMaxNodes = 8;

// chmod of /dev/input/eventM when it is what it should be: a character device.
int GrantNode(int number, int32_t gid) {
    char logical[64];
    snprintf(logical, sizeof(logical), "/dev/input/event%d", number);
    plat::HostPath path(logical);
    // The 64-bit forms: on 32-bit builds the plain ones fail with EOVERFLOW
    // on file systems with large inode numbers.
    struct stat64 info;
    // lstat64 looks at the entry itself, so a symbolic link under this name is refused here, where
    // chown and chmod would follow it.
    if (path.Result() != 0 || lstat64(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        DLOG_ERR(DBG_INIT, "Event node %s not found", logical);
        return -1;
    }
    // The group first: the node opens to it only when the mode changes.
    if (gid >= 0 && chown(path.c_str(), (uid_t)-1, (gid_t)gid) != 0) {
        DLOG_ERR(DBG_INIT, "chown %s to group %d failed", logical, (int)gid);
        return -1;
    }
    if (chmod(path.c_str(), gid >= 0 ? kEventNodeGroupMode : kEventNodeMode) != 0) {
        DLOG_ERR(DBG_INIT, "chmod %s failed: %s", logical, strerror(errno));
        return -1;
    }
    DLOG(DBG_INIT, "Granted access to %s", logical);
    return 0;
}

// Event nodes under /sys/devices/virtual/input/<sysname>/.
int FindBySysName(int uinputFd, int* numbers, int max) {
#ifdef UI_GET_SYSNAME
    char sysName[64] = {0};
    if (plat::Ioctl(uinputFd, UI_GET_SYSNAME(sizeof(sysName) - 1), sysName) < 0)
        return -1;
    // The name becomes one path component: a slash or ".." would lead out of the directory, and an
    // empty name would list the parent.
    if (sysName[0] == 0 || strchr(sysName, '/') || strstr(sysName, ".."))
        return -1;
    char logical[128];
    snprintf(logical, sizeof(logical), "/sys/devices/virtual/input/%s", sysName);
    plat::HostPath dirPath(logical);
    DIR* dir = opendir(dirPath.c_str());
    if (!dir)
        return -1;
    int found = 0;
    while (struct dirent64* entry = readdir64(dir)) {
        // The directory also holds entries such as "capabilities", which give -1 and are passed
        // over.
        const int number = EventNodeNumber(entry->d_name);
        if (number >= 0 && found < max)
            numbers[found++] = number;
    }
    closedir(dir);
    return found;
#else
    (void)uinputFd;
    (void)numbers;
    (void)max;
    return -1;
#endif
}

int FindByVendor(int* numbers, int max) {
    FILE* file = fopen(plat::HostPath("/proc/bus/input/devices").c_str(), "r");
    if (!file)
        return -1;
    char text[16384];
    const size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = 0;
    return FindVendorEventNodes(text, kVirtualVendor, numbers, max);
}

}  // namespace

int EventNodeNumber(const char* entryName) {
    if (strncmp(entryName, "event", 5) != 0)
        return -1;
    const char* digits = entryName + 5;
    if (*digits < '0' || *digits > '9')
        return -1;
    long value = 0;
    for (const char* c = digits; *c; ++c) {
        // The bound is tested before the multiplication, so value never exceeds 100000 * 10 + 9
        // and cannot overflow. "event12" gives 12; "event1x" gives -1.
        if (*c < '0' || *c > '9' || value > 100000)
            return -1;
        value = value * 10 + (*c - '0');
    }
    return (int)value;
}

int FindVendorEventNodes(const char* text, unsigned vendor, int* numbers, int max) {
    int found = 0;
    bool ours = false;  // the current device block is one of ours
    for (const char* line = text; *line;) {
        const char* end = strchr(line, '\n');
        const size_t len = end ? (size_t)(end - line) : strlen(line);
        // strtok_r writes into the line it splits, so it works on a copy; text past 511 bytes of a
        // line is ignored.
        char copy[512];
        const size_t n = len < sizeof(copy) - 1 ? len : sizeof(copy) - 1;
        memcpy(copy, line, n);
        copy[n] = 0;
        unsigned value = 0;
        const char* v = strstr(copy, "Vendor=");
        if (n == 0) {
            ours = false;  // a blank line ends a device block
        } else if (copy[0] == 'I') {
            ours = v && sscanf(v, "Vendor=%x", &value) == 1 && value == vendor;
        } else if (copy[0] == 'H' && ours) {
            char* save = nullptr;
            // "H: Handlers=mouse0 event5" splits into "H:", "Handlers", "mouse0" and "event5", and
            // only the last yields a number, 5.
            for (char* word = strtok_r(copy, " =\t", &save); word; word = strtok_r(nullptr, " =\t", &save)) {
                const int number = EventNodeNumber(word);
                if (number >= 0 && found < max)
                    numbers[found++] = number;
            }
        }
        if (!end)
            break;
        line = end + 1;
    }
    return found;
}

int FindEventNodes(int uinputFd, int* numbers, int max) {
    if (uinputFd < 0)
        return -1;
    int found = FindBySysName(uinputFd, numbers, max);
    if (found <= 0)
        found = FindByVendor(numbers, max);
    return found > 0 ? found : -1;
}

int GrantEventNodeAccess(int uinputFd, int32_t gid, int32_t* firstNode) {
    if (firstNode)
        *firstNode = -1;
    if (uinputFd < 0)
        return -1;
    int numbers[kMaxNodes];
    int found = FindBySysName(uinputFd, numbers, kMaxNodes);
    // Covers a failed lookup (-1) as well as a directory without event entries (0).
    if (found <= 0)
        found = FindByVendor(numbers, kMaxNodes);
    if (found > 0 && firstNode)
        *firstNode = numbers[0];
    if (found <= 0) {
        DLOG_ERR(DBG_INIT, "No event node found for uinput descriptor %d", uinputFd);
        return -1;
    }
    // Stays 0 when nodes were found but none could be changed, which callers can tell from the -1
    // above.
    int granted = 0;
    for (int i = 0; i < found; ++i)
        if (GrantNode(numbers[i], gid) == 0)
            ++granted;
    return granted;
}
