// Binding the maker's USB product IDs to the kernel's HID drivers
// (hid-generic, hid-multitouch) through their sysfs new_id files, so that a
// controller the kernel does not know becomes a hidraw node.
#pragma once

#include <cstddef>

class CManager;

constexpr const char* kMakerVendorId = "3c4d";

// Finds the maker's USB devices (vid, lower case hex) and binds each.
void CheckVIDinlsusb(const char* vid);
// Binds every product ID listed under DevPID in the manager's settings.
void CheckIniDevPID(CManager& manager);
// The same on the settings record itself.
struct GlobalSettings;
void BindSettingsPids(const GlobalSettings& settings);
// 1 when the device is already an input device or a driver names it, else the
// result of the last binding step (0 when the ID was present or written).
int AddPIDintoModuleRoutine(const char* vid, const char* pid);
// 1 when /proc/bus/input/devices lists the maker's vendor with product pid.
int CheckPIDinInputDevice(const char* pid);
// 1 when the driver's sysfs directory names the device, else 0.
int IsPidInSysHIDGeneric(const char* pid);
int IsPidInSysMultitouch(const char* pid);
int IsPidInModuleMultitouch(const char* pid);
// Write "3 <vid> <pid> 103" to one driver's new_id file; 0 on success. Each
// driver is given each ID at most once per run: a repeated call returns 0
// and writes nothing.
int AddPidToSysHIDGeneric(const char* vid, const char* pid);
int AddPidToSysModule(const char* vid, const char* pid);
int AddPidToModule(const char* vid, const char* pid);
void ModprobeMultitouch();
// Forgets which IDs this run gave to the drivers (for tests that bind anew).
void ForgetWrittenIds();
// 0 when the module is loaded (listed in /proc/modules) or built in (its
// /sys/module/<dir> exists), -1 otherwise.
int CheckModuleLoaded(const char* name, const char* dir);

// ---- pure helpers on text, exposed for tests and fuzzing ----

// 1 when pid is 1 to 4 hexadecimal digits, else 0.
int IsHexProductId(const char* pid);
// Scans the text of /proc/bus/input/devices: 1 when a word containing
// "Vendor=3c4d" is followed by a word containing "Product=<pid>".
int InputDevicesListPid(const char* text, size_t length, const char* pid);
