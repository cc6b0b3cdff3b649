// What the hidraw driver answers a controller's identity requests with: the
// physical address and the report descriptor. Every other request fails;
// feature reports reach the simulated controllers through write().
#pragma once

#include <linux/hidraw.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The ioctl's result (0 or -1), with arg filled as the kernel would.
inline int AnswerHidrawIoctl(unsigned long request, void* arg, const char* phys, const uint8_t* descriptor,
                             size_t descriptorSize) {
    if (request == HIDIOCGRAWPHYS(64)) {
        snprintf(static_cast<char*>(arg), 64, "%s", phys);
    } else if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(arg) = (int)descriptorSize;
    } else if (request == HIDIOCGRDESC) {
        auto* record = static_cast<struct hidraw_report_descriptor*>(arg);
        memcpy(record->value, descriptor, descriptorSize);
    } else {
        return -1;
    }
    return 0;
}

inline int AnswerHidrawIoctl(unsigned long request, void* arg, const std::string& phys,
                             const std::vector<uint8_t>& descriptor) {
    return AnswerHidrawIoctl(request, arg, phys.c_str(), descriptor.data(), descriptor.size());
}
