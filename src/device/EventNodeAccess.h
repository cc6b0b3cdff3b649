// Read and write access for the event nodes of this daemon's own virtual
// input devices, so that the system's input reader may open them, without
// opening every other input device (keyboards included) to every process.
#pragma once

#include <cstddef>
#include <cstdint>

// The number M of a sysfs entry named "eventM", or -1.
int EventNodeNumber(const char* entryName);

// Event node numbers of the virtual devices with the given USB vendor ID in
// the text of /proc/bus/input/devices. Fills up to max numbers and returns
// how many were found.
int FindVendorEventNodes(const char* devicesText, unsigned vendor, int* numbers, int max);

// Gives mode 0666 to the event nodes of the uinput device open on fd (with an
// access group gid >= 0: mode 0660 and that group instead): found
// through UI_GET_SYSNAME and sysfs; on kernels without that request, through
// /proc/bus/input/devices by the virtual devices' vendor ID. Only character
// devices are changed. Returns the number of nodes changed, -1 when none
// could be found. firstNode, when given, receives the number of the first
// node found (-1 for none), whether or not its mode could be changed.
// The event node numbers that may belong to the uinput device open on fd:
// its own (UI_GET_SYSNAME) or, on kernels without that request, those of
// every virtual device with this daemon's vendor ID. Up to max; the count,
// -1 for none.
int FindEventNodes(int uinputFd, int* numbers, int max);

int GrantEventNodeAccess(int uinputFd, int32_t gid, int32_t* firstNode = nullptr);
