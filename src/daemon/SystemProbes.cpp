// Direct reads of the system for the start-up probes.
#include "daemon/SystemProbes.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef __ANDROID__
#include <sys/system_properties.h>
#endif

#include "base/Platform.h"

namespace {

// Answers the start-up's questions about the system by filling a caller's buffer or calling back
// for each match. Failures are only returned, never logged, so the caller decides what to report.
// Files under /sys and /proc are reached through plat, while the release property and the machine
// name come from the running system itself.
constexpr const char* kUsbDevicesPath = "/sys/bus/usb/devices";

// The first line of a small sysfs attribute, without its line end.
bool ReadAttribute(const char* logical, char* text, size_t size) {
    const int fd = plat::Open(logical, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    // An empty attribute counts as a failure, so callers never compare an empty value.
    if (got <= 0)
        return false;
    text[got] = 0;
    // sysfs ends the value with a newline; "3c4d\n" must become "3c4d" or the vendor comparison
    // fails.
    text[strcspn(text, "\r\n")] = 0;
    return true;
}

}  // namespace

bool ReadAndroidRelease(char* text, size_t size) {
    text[0] = 0;
#ifdef __ANDROID__
    char value[PROP_VALUE_MAX] = {0};
    if (__system_property_get("ro.build.version.release", value) <= 0)
        return false;
    snprintf(text, size, "%s", value);
    return true;
#else
    (void)size;
    return false;
#endif
}

int ReadKernelVersionText(char* text, size_t size) {
    const int fd = plat::Open("/proc/version", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // One byte stays free for the terminator: a 65-byte buffer takes at most 64, and longer text
    // is cut.
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got < 0)
        return -1;
    text[got] = 0;
    return (int)got;
}

bool ReadMachineName(char* text, size_t size) {
    struct utsname name;
    if (uname(&name) != 0)
        return false;
    snprintf(text, size, "%s", name.machine);
    return true;
}

int ForEachMakerUsbDevice(const char* vendor, void (*found)(const char* product, void* context),
                          void* context) {
    plat::HostPath folder(kUsbDevicesPath);
    DIR* dir = folder.Result() == 0 ? opendir(folder.c_str()) : nullptr;
    if (!dir)
        return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[320];
        char value[32];
        // Interface entries such as "1-1:1.0" have no idVendor and drop out here.
        if (snprintf(path, sizeof(path), "%s/%s/idVendor", kUsbDevicesPath, entry->d_name) >=
                (int)sizeof(path) ||
            !ReadAttribute(path, value, sizeof(value)) || strcasecmp(value, vendor) != 0)
            continue;
        snprintf(path, sizeof(path), "%s/%s/idProduct", kUsbDevicesPath, entry->d_name);
        if (!ReadAttribute(path, value, sizeof(value)))
            continue;
        ++count;
        // The product ID lies in a buffer the next entry overwrites, so the callback must copy
        // what it keeps.
        found(value, context);
    }
    closedir(dir);
    return count;
}
