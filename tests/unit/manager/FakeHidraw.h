// hidraw nodes answered through the platform seam: each node is a file under
// the test root (so the scan finds it) and, once opened, one end of a socket
// pair whose HIDIOCGRAW* queries return the node's description. Device
// threads query too, so the table is guarded. The uinput node answers its
// requests and drops the events (on /dev/null) while it is served, so that
// the devices' setups get past their virtual devices.
#pragma once

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "common/FakeRoot.h"

struct HidrawNode {
    uint16_t vendor = 0x3C4D;
    uint16_t product = 0x0001;
    std::string name = "Orvane Inc. USB TouchController";
    std::string phys = "usb-0000:00:14.0-1/input0";
    bool failInfo = false;
    bool failName = false;
    bool failDeviceOpen = false;  // the device object's (non-blocking) open fails
};

class FakeHidraw {
public:
    FakeHidraw() {
        Instance() = this;
        plat::SetOpenHandler(&FakeHidraw::OnOpen);
        plat::SetIoctlHandler(&FakeHidraw::OnIoctl);
    }
    ~FakeHidraw() {
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        Instance() = nullptr;
        for (int fd : m_PeerEnds)
            close(fd);
    }
    FakeHidraw(const FakeHidraw&) = delete;
    FakeHidraw& operator=(const FakeHidraw&) = delete;

    void Add(int index, const HidrawNode& node) { AddPath(Path(index), node); }
    // Any port path served the same way (a socket pair per open).
    void AddPath(const std::string& path, const HidrawNode& node) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Nodes[path] = node;
        fakeroot::WriteFile(path, "");
    }
    void Unplug(const std::string& path) { fakeroot::Remove(path); }
    // Opens of path are recorded and fail (a port the test does not serve).
    void Refuse(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Refused.push_back(path);
        fakeroot::WriteFile(path, "");
    }
    // The node vanishes from the file system (unplugged).
    void Unplug(int index) { fakeroot::Remove(Path(index)); }
    void Replug(int index) { fakeroot::WriteFile(Path(index), ""); }
    void ServeUinput(bool serve) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ServeUinput = serve;
    }

    // Every logical path opened through the seam, in order.
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Opened;
    }
    // Opens of paths that begin with prefix.
    int OpenCountPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int count = 0;
        for (const std::string& opened : m_Opened)
            count += opened.rfind(prefix, 0) == 0;
        return count;
    }
    int OpenCount(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int count = 0;
        for (const std::string& opened : m_Opened)
            count += opened == path;
        return count;
    }
    int NameQueries() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_NameQueries;
    }

    static std::string Path(int index) { return "/dev/hidraw" + std::to_string(index); }

private:
    static FakeHidraw*& Instance() {
        static FakeHidraw* instance = nullptr;
        return instance;
    }

    static int OnOpen(const char* logical, int flags, mode_t, int* result) {
        FakeHidraw* self = Instance();
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        self->m_Opened.emplace_back(logical);
        for (const std::string& refused : self->m_Refused) {
            if (refused == logical) {
                errno = EACCES;
                *result = -1;
                return 1;
            }
        }
        if (self->m_ServeUinput && strcmp(logical, "/dev/input/uinput") == 0) {
            *result = open("/dev/null", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // A descriptor number comes back once its owner closed it.
            if (*result >= 0) {
                self->m_Fds.erase(*result);
                self->m_UinputFds.push_back(*result);
            }
            return 1;
        }
        auto node = self->m_Nodes.find(logical);
        if (node == self->m_Nodes.end())
            return 0;  // not a node of ours: the real open runs
        if (!fakeroot::Exists(logical) || ((flags & O_NONBLOCK) && node->second.failDeviceOpen)) {
            errno = ENOENT;
            *result = -1;
            return 1;
        }
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            *result = -1;
            return 1;
        }
        if (flags & O_NONBLOCK)
            fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        self->m_Fds[ends[0]] = node->second;
        self->m_UinputFds.erase(std::remove(self->m_UinputFds.begin(), self->m_UinputFds.end(), ends[0]),
                                self->m_UinputFds.end());
        self->m_PeerEnds.push_back(ends[1]);
        *result = ends[0];
        return 1;
    }

    static int OnIoctl(int fd, unsigned long request, void* arg, int* result) {
        FakeHidraw* self = Instance();
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        for (int uinput : self->m_UinputFds) {
            if (uinput == fd) {
                // Everything but UI_GET_SYSNAME (an old kernel) succeeds.
                *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;
                return 1;
            }
        }
        auto found = self->m_Fds.find(fd);
        if (found == self->m_Fds.end())
            return 0;
        const HidrawNode& node = found->second;
        *result = -1;
        if (request == HIDIOCGRAWINFO) {
            if (!node.failInfo) {
                hidraw_devinfo* info = static_cast<hidraw_devinfo*>(arg);
                info->bustype = 3;
                info->vendor = static_cast<__s16>(node.vendor);
                info->product = static_cast<__s16>(node.product);
                *result = 0;
            }
        } else if (_IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x04 || _IOC_NR(request) == 0x05)) {
            bool name = _IOC_NR(request) == 0x04;
            self->m_NameQueries += name;
            if (!(name && node.failName)) {
                const std::string& text = name ? node.name : node.phys;
                size_t room = _IOC_SIZE(request);
                // Like the kernel: the text and its terminator, cut to the room.
                size_t count = std::min(room, text.size() + 1);
                memcpy(arg, text.c_str(), count);
                *result = static_cast<int>(count);
            }
        } else {
            errno = EINVAL;
        }
        return 1;
    }

    std::mutex m_Mutex;
    std::map<std::string, HidrawNode> m_Nodes;
    std::map<int, HidrawNode> m_Fds;
    std::vector<int> m_PeerEnds;
    std::vector<std::string> m_Refused;
    std::vector<std::string> m_Opened;
    std::vector<int> m_UinputFds;  // closed by their devices
    bool m_ServeUinput = false;
    int m_NameQueries = 0;
};
