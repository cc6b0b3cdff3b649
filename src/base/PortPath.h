// The size of every buffer that holds a port path: serial lines, hidraw and
// serio nodes, the uinput node, the tool pipes, a serial controller's address.
// Stable serial names (/dev/serial/by-id/..., /dev/serial/by-path/...) run to
// 100 characters and more, so a path keeps up to kPortPathMax - 1 characters;
// a longer one is refused where it enters (settings file, command line), never cut.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

constexpr size_t kPortPathMax = 256;  // with the terminator

// Whether path fits a port path buffer whole.
inline bool PortPathFits(const char* path) {
    return path != nullptr && strnlen(path, kPortPathMax) < kPortPathMax;
}

// Copies path into field when it fits whole: 0. A longer path leaves field
// as it was: -1 (the caller says so).
inline int CopyPortPath(char (&field)[kPortPathMax], const char* path) {
    if (!PortPathFits(path))
        return -1;
    snprintf(field, sizeof(field), "%s", path);
    return 0;
}
