// Binding the maker's product IDs to the kernel's HID drivers.
//
// These checks run before every USB pass while the daemon waits for a
// controller, so they read /proc and sysfs and write the drivers' new_id files
// directly instead of starting lsusb, cat, ls, lsmod and echo each time; only
// loading hid-multitouch still needs a program (modprobe). The log lines name
// the same commands and paths the shell form would have used.
#include "manager/HidBinding.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/DebugLog.h"
#include "base/LogHold.h"
#include "base/Platform.h"
#include "config/GlobalSettings.h"
#include "manager/Manager.h"

namespace {

constexpr const char* kInputDevicesPath = "/proc/bus/input/devices";
constexpr const char* kInputDevicesCommand = "cat /proc/bus/input/devices";
constexpr const char* kModulesPath = "/proc/modules";
constexpr const char* kUsbDevicesPath = "/sys/bus/usb/devices";
constexpr const char* kModuleMultitouchDir = "/sys/module/hid_multitouch/drivers/hid:hid-multitouch/";
constexpr const char* kSysMultitouchDir = "/sys/bus/hid/drivers/hid-multitouch";
constexpr const char* kSysGenericDir = "/sys/bus/hid/drivers/hid-generic";
constexpr const char* kModuleNewId = "/sys/module/hid_multitouch/drivers/hid:hid-multitouch/new_id";
constexpr const char* kSysMultitouchNewId = "/sys/bus/hid/drivers/hid-multitouch/new_id";
constexpr const char* kSysGenericNewId = "/sys/bus/hid/drivers/hid-generic/new_id";
constexpr int kUsbBusNumber = 3;
constexpr int kDriverData = 103;
// Words of command output were read 127 characters at most.
constexpr size_t kWordMax = 127;
// /proc/bus/input/devices and /proc/modules are a few kilobytes; anything
// beyond this is not read.
constexpr size_t kProcFileMax = 1 << 20;

bool DirectoryExists(const char* logical) {
    plat::HostPath path(logical);
    struct stat st;
    return path.Result() == 0 && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const char* logical) {
    plat::HostPath path(logical);
    struct stat st;
    return path.Result() == 0 && stat(path.c_str(), &st) == 0;
}

// Reads a whole small file (procfs reports no size); false when it can't be
// opened.
bool ReadWholeFile(const char* logical, std::string* text) {
    int fd = plat::Open(logical, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text->clear();
    char chunk[4096];
    while (text->size() < kProcFileMax) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        text->append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (text->size() > kProcFileMax)
        text->resize(kProcFileMax);
    return true;
}

// Splits text into white-space separated words of at most kWordMax characters
// (the rest of a longer word is passed over), calling visit for each until it
// returns false.
template <typename Visit>
void ForEachWord(const char* text, size_t length, Visit visit) {
    size_t i = 0;
    char word[kWordMax + 1];
    while (i < length) {
        while (i < length && isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= length)
            break;
        size_t n = 0;
        while (i < length && !isspace(static_cast<unsigned char>(text[i]))) {
            if (n < kWordMax)
                word[n++] = text[i];
            ++i;
        }
        word[n] = '\0';
        if (!visit(word))
            return;
    }
}

bool ContainsNoCase(const char* haystack, const char* needle) {
    size_t n = strlen(needle);
    for (const char* p = haystack; *p; ++p)
        if (strncasecmp(p, needle, n) == 0)
            return true;
    return n == 0;
}

// Names in a driver directory, as ls would list them (no dot entries).
bool ListDirectory(const char* logical, std::vector<std::string>* names) {
    plat::HostPath path(logical);
    if (path.Result() != 0)
        return false;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    // The 64-bit entry form: 32-bit builds otherwise stop at the first entry
    // whose directory offset or inode number needs more than 32 bits.
    while (struct dirent64* entry = readdir64(dir)) {
        if (entry->d_name[0] != '.')
            names->emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

int DirectoryNames(const char* logical, const char* needle) {
    std::vector<std::string> names;
    if (!ListDirectory(logical, &names))
        return 0;
    for (const std::string& name : names) {
        char word[kWordMax + 1];
        snprintf(word, sizeof(word), "%s", name.c_str());
        if (ContainsNoCase(word, needle))
            return 1;
    }
    return 0;
}

// The IDs handed to a driver in this run. The kernel keeps every line
// written to a new_id file, duplicates included, as memory it never gives
// back until the driver goes; the scan loop asks for the same binding five
// times a second while no controller comes, so each driver gets each ID once.
struct WrittenId {
    const char* newIdPath;
    unsigned long vendor;
    unsigned long product;
};
// A few IDs per driver in practice (DevPID has 10 slots); past this many no
// further ID is written, so a flood of odd devices cannot grow the kernel's
// lists either.
constexpr size_t kMaxWrittenIds = 64;
std::vector<WrittenId> g_WrittenIds;
// modprobe hid-multitouch was started in this run.
bool g_ModprobeStarted = false;

enum class IdRecord { New, Known, Full };

// vid and pid are hexadecimal texts; "000A" and "a" name the same product.
IdRecord LookUpWrittenId(const char* newIdPath, const char* vid, const char* pid) {
    unsigned long vendor = strtoul(vid, nullptr, 16);
    unsigned long product = strtoul(pid, nullptr, 16);
    for (const WrittenId& id : g_WrittenIds)
        if (id.newIdPath == newIdPath && id.vendor == vendor && id.product == product)
            return IdRecord::Known;
    return g_WrittenIds.size() < kMaxWrittenIds ? IdRecord::New : IdRecord::Full;
}

void RememberWrittenId(const char* newIdPath, const char* vid, const char* pid) {
    if (g_WrittenIds.size() < kMaxWrittenIds)
        g_WrittenIds.push_back({newIdPath, strtoul(vid, nullptr, 16), strtoul(pid, nullptr, 16)});
}

// Writes one "bus vendor product driver_data" line, as echo would; 0 on
// success, else -1 with errno of the call that failed. Once the line has
// reached the driver (whatever it answered) the ID is not written again.
int WriteNewId(const char* newIdPath, const char* vid, const char* pid, bool* reached) {
    *reached = false;
    char line[64];
    int length = snprintf(line, sizeof(line), "%d %s %s %d\n", kUsbBusNumber, vid, pid, kDriverData);
    if (length < 0 || length >= static_cast<int>(sizeof(line))) {
        errno = EINVAL;
        return -1;
    }
    int fd = plat::Open(newIdPath, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return -1;  // no such driver (yet): nothing reached the kernel
    RememberWrittenId(newIdPath, vid, pid);
    *reached = true;
    ssize_t written = write(fd, line, static_cast<size_t>(length));
    int error = written < 0 ? errno : (written != length ? EIO : 0);
    if (close(fd) != 0 && error == 0)
        error = errno;
    errno = error;
    return error == 0 ? 0 : -1;
}

// The binding step of one driver: writes the ID unless this run gave it to
// the driver already (0 then, as for an ID the driver lists).
int AddPidToDriver(const char* function, const char* newIdPath, const char* vid, const char* pid,
                   const char* failure) {
    switch (LookUpWrittenId(newIdPath, vid, pid)) {
        case IdRecord::Known:
            return 0;
        case IdRecord::Full:
            DLOG_ERRNUM(DBG_INIT, 0, "%s: no more IDs are written to %s in this run", function, newIdPath);
            return -1;
        case IdRecord::New:
            break;
    }
    LogHold* hold = CurrentLogHold();
    const size_t from = hold ? hold->Size() : 0;
    DLOG(DBG_MAIN, "Entering %s with VID[%s] PID[%s]", function, vid, pid);
    bool reached = false;
    int result = WriteNewId(newIdPath, vid, pid, &reached);
    if (result != 0)
        DLOG_ERR(DBG_INIT, "%s", failure);
    // A write that reached the driver happens once and is logged as it
    // happens; a driver that is not there is what the turn found, logged
    // once while it stays so.
    if (hold && reached)
        hold->MarkEvents(from);
    return result;
}

// First line of a sysfs attribute, without its line end.
bool ReadAttribute(const std::string& logical, char* out, size_t size) {
    std::string text;
    if (!ReadWholeFile(logical.c_str(), &text))
        return false;
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    snprintf(out, size, "%s", text.c_str());
    return true;
}

bool ModuleListed(const char* name) {
    std::string modules;
    if (!ReadWholeFile(kModulesPath, &modules))
        return false;
    // lsmod prints /proc/modules; grep matched the name anywhere in a line.
    return modules.find(name) != std::string::npos;
}

}  // namespace

int IsHexProductId(const char* pid) {
    size_t length = strnlen(pid, 5);
    if (length == 0 || length > 4)
        return 0;
    for (size_t i = 0; i < length; ++i)
        if (!isxdigit(static_cast<unsigned char>(pid[i])))
            return 0;
    return 1;
}

int InputDevicesListPid(const char* text, size_t length, const char* pid) {
    char product[32];
    snprintf(product, sizeof(product), "Product=%s", pid);
    bool vendorSeen = false;
    int found = 0;
    ForEachWord(text, length, [&](const char* word) {
        if (vendorSeen) {
            vendorSeen = false;
            if (strstr(word, product) != nullptr) {
                found = 1;
                return false;
            }
            return true;
        }
        vendorSeen = strstr(word, "Vendor=3c4d") != nullptr;
        return true;
    });
    return found;
}

int CheckModuleLoaded(const char* name, const char* dir) {
    bool touchscreen = strcmp(name, "usbtouchscreen") == 0;
    if (ModuleListed(name)) {
        if (touchscreen)
            DLOG(DBG_INIT, "Found a non-HID compliant module [%s] in lsmod", name);
        return 0;
    }
    if (touchscreen)
        DLOG(DBG_INIT, "No non-HID compliant module [%s] found in system", name);
    else
        DLOG(DBG_INIT, "Couldn't find %s module in lsmod", name);
    DLOG(DBG_INIT, "Check whether it is build-in kernel.");

    char path[128];
    snprintf(path, sizeof(path), "/sys/module/%s", dir);
    if (PathExists(path)) {
        DLOG(DBG_INIT, "Module %s is build-in kernel. Path [%s] is existed in system.", name, path);
        return 0;
    }
    if (touchscreen)
        DLOG(DBG_INIT,
             "No non-HID compliant module [%s] found both in kernel or module list. There's no path [%s]",
             name, path);
    return -1;
}

void ModprobeMultitouch() {
    // A module that is not there does not come by asking again: modprobe
    // runs once a run, and its failure is told once, at the default bits.
    if (!DirectoryExists(kModuleMultitouchDir) && !g_ModprobeStarted) {
        g_ModprobeStarted = true;
        const char* const modprobe[] = {"modprobe", "hid-multitouch", nullptr};
        if (plat::RunProgram(modprobe) != 0) {
            // The program's exit status is the failure; no call of ours failed.
            DLOG_ERRNUM(DBG_MAIN, 0,
                        "Do modprobe hid-multitouch failed. The module hid-multitouch may not exist.");
            DLOG_ERRNUM(DBG_MAIN, 0, "Please rebuild kernel to make hid-multitouch as a module in system.");
        } else {
            DLOG(DBG_INIT, "Do modprobe hid-multitouch success");
        }
    }
    if (CheckModuleLoaded("hid-multitouch", "hid_multitouch") != 0)
        DLOG(DBG_INIT, "Module hid-multitouch loaded may be failed.");
}

int CheckPIDinInputDevice(const char* pid) {
    DLOG(DBG_MAIN, "Entering %s()", "CheckPIDinInputDevice");
    std::string text;
    if (!ReadWholeFile(kInputDevicesPath, &text))
        return 0;
    if (InputDevicesListPid(text.data(), text.size(), pid)) {
        DLOG(DBG_MAIN, "Under '%s', match device [%s]", kInputDevicesCommand, pid);
        return 1;
    }
    DLOG(DBG_MAIN, "Dismatch device [%s]. Didn't list under %s", pid, kInputDevicesCommand);
    return 0;
}

int IsPidInSysHIDGeneric(const char* pid) {
    char needle[16];
    snprintf(needle, sizeof(needle), "3C4D:%s", pid);
    return DirectoryNames(kSysGenericDir, needle);
}

int IsPidInSysMultitouch(const char* pid) {
    char needle[16];
    snprintf(needle, sizeof(needle), "3C4D:%s", pid);
    return DirectoryNames(kSysMultitouchDir, needle);
}

int IsPidInModuleMultitouch(const char* pid) {
    return DirectoryNames(kModuleMultitouchDir, pid);
}

int AddPidToSysHIDGeneric(const char* vid, const char* pid) {
    return AddPidToDriver("AddPidToSysHIDGeneric", kSysGenericNewId, vid, pid,
                          "Add deviceID into hid-generic module failed");
}

int AddPidToSysModule(const char* vid, const char* pid) {
    return AddPidToDriver("AddPidToSysModule", kSysMultitouchNewId, vid, pid,
                          "Add deviceID into hid-multitouch module failed");
}

int AddPidToModule(const char* vid, const char* pid) {
    return AddPidToDriver("AddPidToModule", kModuleNewId, vid, pid,
                          "Add deviceID into hid-multitouch module failed");
}

void ForgetWrittenIds() {
    g_WrittenIds.clear();
    g_ModprobeStarted = false;
}

int AddPIDintoModuleRoutine(const char* vid, const char* pid) {
    DLOG(DBG_MAIN, "Entering %s() with [%s]:[%s]", "AddPIDintoModuleRoutine", vid, pid);
    if (CheckPIDinInputDevice(pid) == 1)
        return 1;
    if (DirectoryExists(kSysGenericDir)) {
        DLOG(DBG_MAIN, "found inbuilt hid-generic driver in %s", kSysGenericDir);
        if (IsPidInSysHIDGeneric(pid) != 1)
            AddPidToSysHIDGeneric(vid, pid);
    }
    if (DirectoryExists(kSysMultitouchDir)) {
        DLOG(DBG_MAIN, "found inbuilt hid-multitouch driver in /sys/bus/hid/drivers/hid_multitouch/");
        if (IsPidInSysMultitouch(pid) == 1)
            return 1;
        return AddPidToSysModule(vid, pid);
    }
    ModprobeMultitouch();
    if (IsPidInModuleMultitouch(pid) == 1)
        return 1;
    return AddPidToModule(vid, pid);
}

void CheckVIDinlsusb(const char* vid) {
    DLOG(DBG_MAIN, "Entering %s()", "CheckVIDinlsusb");
    // The USB device list from sysfs: one directory per device, with its
    // idVendor and idProduct attributes (interfaces have none).
    std::vector<std::string> devices;
    if (!ListDirectory(kUsbDevicesPath, &devices))
        return;
    for (const std::string& name : devices) {
        std::string base = std::string(kUsbDevicesPath) + "/" + name;
        char vendor[32];
        char product[32];
        if (!ReadAttribute(base + "/idVendor", vendor, sizeof(vendor)) ||
            !ReadAttribute(base + "/idProduct", product, sizeof(product)))
            continue;
        if (strcasecmp(vendor, vid) != 0 || !IsHexProductId(product))
            continue;
        DLOG(DBG_MAIN, "In lsusb: Get device [%s]:[%s].", vid, product);
        if (CheckModuleLoaded("usbtouchscreen", "usbtouchscreen") == 0)
            DLOG(DBG_MAIN,
                 "A non-HID compliant module [usbtoucscreen] is loaded in system. Please REMOVE it from "
                 "system! ");
        AddPIDintoModuleRoutine(vid, product);
    }
}

void CheckIniDevPID(CManager& manager) {
    BindSettingsPids(*manager.m_pSettings);
}

void BindSettingsPids(const GlobalSettings& settings) {
    DLOG(DBG_MAIN, "Entering %s", "CheckIniDevPID");
    for (int slot = 0; slot < kDevPidSlots; ++slot) {
        char pid[sizeof(settings.DevPID[slot])];
        memcpy(pid, settings.DevPID[slot], sizeof(pid));
        pid[sizeof(pid) - 1] = '\0';
        if (strstr(pid, "NULL") != nullptr || strstr(pid, "null") != nullptr || !IsHexProductId(pid))
            continue;
        DLOG(DBG_MAIN, "%s Get PID %s", "CheckIniDevPID", pid);
        AddPIDintoModuleRoutine(kMakerVendorId, pid);
    }
}
