// Kernels that take only the legacy uinput record create the virtual
// devices without resolutions: the device thread sets them on the devices'
// event nodes before it grants access to them and before the first frame.
#pragma once

#include <cstdint>

#include "report/ReportState.h"
#include "report/VirtualAxes.h"

// The node among candidates whose device has this vendor, product and
// physical path ("" matches any), or -1.
int PickEventNode(const int* candidates, int count, uint16_t vendor, uint16_t product, const char* phys);

// Sets the resolutions of both devices of a controller whose axes wait for
// them (AxisSetupPath::Legacy). 0 when every device carries its resolutions,
// -1 (with one log entry for the controller) when a kernel refused them: the
// devices then stay as they were created. The physical address and the port
// path name the devices, as at their creation.
int SetLegacyNodeResolutions(VirtualDevices& devices, const char* physicalAddress, const char* devicePath);
