// USB controllers appear as hidraw nodes. A node is taken by its vendor ID;
// the product name and the partner's product ID only decide whether the
// controller counts as verified.
#include "manager/UsbDiscovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "manager/Manager.h"
#include "protocol/Series.h"

namespace {

// Lists the hidraw nodes under /dev and decides which of them are supported controllers.
// ScanUSBPort runs UsbPass, which takes the sorted numbers from ListHidrawIndexes and puts each
// node without a device object, and not resting, through CheckUsbNode. That check accepts by its
// return value but leaves its verdict in the shared settings.bUnverifiedDevice, so the caller must
// use the field before checking another node. The fragments below affect only the verdict; an
// unknown name does not refuse a node.
const char* const kProductNames[] = {
    "Orvane Inc. USB TouchController",
    "Orvane_Tessal Technology Inc. PCAP MultiTouch Controller",
    "Orvane Inc.",
    "OrvaneTouch KDX",
    "KDX51MR",
    "KDX46MR",
    "KDX5",
    "Brellum Display Works",
    "BRELLUM DISPLAY Inc.",
    "Brellum Display Works Pcap USB Interface",
    "BRELLUM DisplaySystems",
    "BRELLUM DisplaySystems Projected-Capacitive USB Touchmonitor Interface",
};

constexpr int kNameSize = 64;
constexpr char kHidrawPrefix[] = "hidraw";
// Nine digits reach 999999999, which fits an int. With the 11 characters of "/dev/hidraw" and the
// terminator the path takes 21 bytes of kHidrawPathSize.
constexpr int kHidrawIndexDigits = 9;  // below INT_MAX, and the path fits

}  // namespace

int IsSupportedUsbVendor(uint16_t vendor) {
    return vendor == kMakerVendorIdNum || vendor == kPartnerVendorIdNum;
}

int KernelSkipsProductName(int major, int minor, int patch) {
    // 2.6.28 gives 1; 2.6.29 and 3.0.0 give 0.
    return major == 2 && minor == 6 && patch < 29;
}

int IsKnownProductName(const char* name) {
    for (const char* fragment : kProductNames) {
        // The match is case-sensitive and may lie anywhere in the name, so "KDX5" also covers
        // "KDX51MR". An empty name matches nothing.
        if (strstr(name, fragment))
            return 1;
    }
    return 0;
}

int IsUnverifiedUsbController(uint16_t vendor, uint16_t product, const char* name) {
    if (!IsKnownProductName(name))
        return 1;
    // Both ends of the window count as inside: 0x0060 and 0x006F pass, 0x0070 does not. For the
    // maker's vendor ID the product ID is not looked at.
    if (vendor == kPartnerVendorIdNum && (product < kPartnerProductFirst || product > kPartnerProductLast))
        return 1;
    return 0;
}

int CheckUSBDevice(CManager& manager, const char* portPath) {
    return CheckUsbNode(*manager.m_pSettings, portPath);
}

int HidrawIndexOfName(const char* name) {
    const size_t prefix = sizeof(kHidrawPrefix) - 1;
    if (strncmp(name, kHidrawPrefix, prefix) != 0)
        return -1;
    const char* digits = name + prefix;
    // "hidraw01" would name the node of hidraw1 a second time.
    if (digits[0] == '\0' || (digits[0] == '0' && digits[1] != '\0'))
        return -1;
    int index = 0;
    for (int i = 0; digits[i] != '\0'; ++i) {
        // A tenth digit is refused before it is added, so the sum below cannot overflow.
        // "hidraw12" goes 1, then 1 * 10 + 2 = 12.
        if (i == kHidrawIndexDigits || digits[i] < '0' || digits[i] > '9')
            return -1;
        index = index * 10 + (digits[i] - '0');
    }
    return index;
}

int ListHidrawIndexes(int* indexes, int capacity) {
    plat::HostPath dev("/dev");
    DIR* dir = dev.Result() == 0 ? opendir(dev.c_str()) : nullptr;
    if (!dir) {
        DLOG_ERR(DBG_SCAN, "List /dev for hidraw nodes failed");
        return 0;
    }
    // Past capacity the highest index is dropped, so the lowest numbers stay.
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        const int index = HidrawIndexOfName(entry->d_name);
        if (index < 0)
            continue;
        if (count < capacity) {
            indexes[count++] = index;
            continue;
        }
        // With capacity 2 and 3 and 7 held, 5 replaces 7, and a later 9 is dropped. The count
        // check keeps a capacity of 0 from reading an empty array.
        int* highest = std::max_element(indexes, indexes + count);
        if (count > 0 && index < *highest)
            *highest = index;
    }
    closedir(dir);
    // readdir gives entries in no fixed order; sorting makes each pass visit the nodes by number.
    std::sort(indexes, indexes + count);
    return count;
}

bool UsbNodeExists(const char* portPath) {
    plat::HostPath node(portPath);
    return node.Result() == 0 && access(node.c_str(), F_OK) == 0;
}

int CheckUsbNode(GlobalSettings& settings, const char* portPath) {
    DLOG(DBG_SCAN, "Entering %s.", "CheckUSBDevice");
    char name[kNameSize] = {};
    int fd = plat::Open(portPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DLOG_ERR(DBG_SCAN,
                 "Open port [%s] failed with fd=%d. This may be caused by executing with non-root "
                 "permission.",
                 portPath, fd);
        return -1;
    }
    struct hidraw_devinfo info;
    memset(&info, 0, sizeof(info));
    if (plat::Ioctl(fd, HIDIOCGRAWINFO, &info) < 0) {
        DLOG_ERR(DBG_INIT, "Failed to get HIDRAW Device Info at %s!", portPath);
        close(fd);
        return -1;
    }
    // The kernel structure holds both IDs as signed 16-bit values. The casts keep an ID above
    // 0x7FFF from turning negative in the comparisons and the %04X output.
    uint16_t vendor = static_cast<uint16_t>(info.vendor);
    uint16_t product = static_cast<uint16_t>(info.product);
    if (!IsSupportedUsbVendor(vendor)) {
        DLOG(DBG_SCAN, "Vendor ID %04X is not compatible", vendor);
        close(fd);
        return -1;
    }
    DLOG(DBG_SCAN, "Vendor ID %04X is detected.", vendor);

    // Cleared here so that the verdict on an earlier node does not carry over. Where the kernel
    // skips the name, the controller is accepted with this 0. The failures above return before
    // this line and leave the old value.
    settings.bUnverifiedDevice = 0;
    if (KernelSkipsProductName(KernelVersionMajor, KernelVersionMinor, KernelVersionPatch)) {
        DLOG(DBG_INIT, "Kernel version is 2.6.28 downwards. Skip getting product name.");
        close(fd);
        return 0;
    }
    // A node whose name cannot be read is refused, even though its vendor ID fits.
    if (plat::Ioctl(fd, HIDIOCGRAWNAME(kNameSize), name) < 0) {
        DLOG_ERR(DBG_INIT, "Failed to get HIDRAW Device name");
        close(fd);
        return -1;
    }
    // A name of 64 characters or more arrives without its terminator.
    name[kNameSize - 1] = '\0';
    if (IsUnverifiedUsbController(vendor, product, name))
        settings.bUnverifiedDevice = 1;
    close(fd);
    DLOG(DBG_MAIN, "Found an %s Device at port [%s]", "YRVE", portPath);
    return 0;
}

void CManager::ScanUSBPort() {
    UsbPass(*this);
}
