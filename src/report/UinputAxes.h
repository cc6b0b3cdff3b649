// Resolutions of the virtual devices' absolute axes: chosen for a layout,
// handed to the kernel at creation (UI_DEV_SETUP / UI_ABS_SETUP) and, where
// the kernel only takes the legacy record, set on the event node afterwards
// (EVIOCSABS).
#pragma once

#include "report/AxisResolution.h"
#include "report/UinputDevice.h"
#include "report/VirtualAxes.h"

struct ReportDevice;

// The X and Y resolutions of the layout's position axes xCode and yCode for
// the device's panel area (its block's keys, else its descriptor, else the
// nominal area).
AxisResolutions PanelResolutions(const ReportDevice& report, const UinputSpec& layout, int xCode, int yCode);

// Puts res on the position axes the layout declares (ABS_X/Y and
// ABS_MT_POSITION_X/Y) and the tilt resolution on its tilt axes; the others
// keep 0.
void SetSpecResolutions(UinputSpec& layout, const AxisResolutions& res);

// The layout's absolute axes in the order it declares them.
void ListSpecAxes(const UinputSpec& layout, AxisSetupPath path, VirtualAxisTable& table);

// Sets up the device on fd: the legacy record, then UI_DEV_SETUP and a
// UI_ABS_SETUP per axis with its resolution. Legacy when the kernel refused
// those (older than 4.5) or MIRVAK_UINPUT_SETUP=legacy is in the
// environment; None when the record could not be written.
AxisSetupPath SetUpUinputAxes(int fd, const UinputSpec& layout);

// Whether the environment asks for the legacy record (a seam for testing the
// path of old kernels on a new one).
bool LegacyUinputSetupForced();

// EVIOCSABS with the table's resolutions on an open event node, each axis
// read first (EVIOCGABS) so that only its resolution changes. 0, or -1 when
// the node refused an axis.
int SetNodeResolutions(int nodeFd, const VirtualAxisTable& table);
