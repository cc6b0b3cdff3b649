// What the daemon reads of its system, by direct calls: no shell and no
// program is started for any of it.
#pragma once

#include <cstddef>

// The Android release (the property ro.build.version.release) into text;
// false when there is none (not Android, or the property is empty).
bool ReadAndroidRelease(char* text, size_t size);
// The first bytes of /proc/version, zero-terminated; the count read, or -1.
int ReadKernelVersionText(char* text, size_t size);
// The processor name uname(2) gives ("i686", "armv5tejl"); false on failure.
bool ReadMachineName(char* text, size_t size);
// Calls found(product, context) for each USB device of the maker's vendor
// ID in /sys/bus/usb/devices, in directory order. The count found, or -1
// when the folder cannot be read.
int ForEachMakerUsbDevice(const char* vendor, void (*found)(const char* product, void* context),
                          void* context);
