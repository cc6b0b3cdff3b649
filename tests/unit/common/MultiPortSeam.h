// The platform seam for tests that serve several simulated USB controllers
// at once: each port is a socket pair end the test made (each open a dup of
// it, answered as hidraw by the port's descriptor and physical path), and
// every uinput node is /dev/null, with the physical path each virtual device
// was given kept per descriptor.
#pragma once

#include <fcntl.h>
#include <linux/uinput.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SimController.h"
#include "base/Platform.h"
#include "common/HidrawAnswers.h"
#include "common/Wait.h"

namespace multiport {

struct Port {
    std::string path;
    int fd = -1;
    std::vector<uint8_t> descriptor;
    std::string phys;
};

struct Seam {
    std::mutex mutex;
    std::vector<Port> ports;
    std::map<int, const Port*> usbFds;
    std::map<int, std::string> uinputPhys;  // uinput descriptor -> UI_SET_PHYS text
    bool refusePhys = false;
};

inline Seam& TheSeam() {
    static Seam seam;
    return seam;
}

inline int OpenHandler(const char* logical, int flags, mode_t, int* result) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (strcmp(logical, "/dev/input/uinput") == 0) {
        // Descriptor numbers come back once closed: a number is what it was
        // opened as last.
        *result = open("/dev/null", O_WRONLY | O_NONBLOCK);
        s.usbFds.erase(*result);
        s.uinputPhys[*result] = "";
        return 1;
    }
    for (const Port& port : s.ports) {
        if (port.path != logical)
            continue;
        *result = dup(port.fd);
        if (*result >= 0 && (flags & O_NONBLOCK))
            fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
        if (*result >= 0) {
            s.uinputPhys.erase(*result);
            s.usbFds[*result] = &port;
        }
        return 1;
    }
    return 0;
}

inline int IoctlHandler(int fd, unsigned long request, void* arg, int* result) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.uinputPhys.count(fd)) {
        *result = 0;
        if (request == UI_SET_PHYS) {
            if (s.refusePhys)
                *result = -1;
            else
                s.uinputPhys[fd] = static_cast<const char*>(arg);
        } else if (_IOC_DIR(request) == _IOC_READ) {
            *result = -1;  // no UI_GET_SYSNAME
        }
        return 1;
    }
    auto it = s.usbFds.find(fd);
    if (it == s.usbFds.end())
        return 0;
    const Port& port = *it->second;
    *result = AnswerHidrawIoctl(request, arg, port.phys, port.descriptor);
    return 1;
}

inline void Install() {
    TheSeam().ports.reserve(4);  // usbFds keeps pointers into it
    plat::SetOpenHandler(OpenHandler);
    plat::SetIoctlHandler(IoctlHandler);
}

// Unhooks the seam, closes the ports' ends and forgets every descriptor.
inline void Uninstall() {
    plat::SetOpenHandler(nullptr);
    plat::SetIoctlHandler(nullptr);
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (Port& port : s.ports)
        close(port.fd);
    s.ports.clear();
    s.usbFds.clear();
    s.uinputPhys.clear();
    s.refusePhys = false;
}

// Serves fd, the daemon's end of a socket pair, as the port at path.
inline void AddPort(const std::string& path, int fd, const sim::ControllerSpec& profile) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ports.push_back(Port{path, fd, sim::BuildDescriptor(profile), profile.phys});
}

inline bool WaitFor(const std::function<bool()>& done, int boundMs) {
    return WaitUntilTrue(done, boundMs);
}

}  // namespace multiport
