// The physical extents of a HID descriptor's Generic Desktop X and Y
// usages: the panel's size, where the controller states it.
#pragma once

#include <linux/hidraw.h>

#include "report/AxisResolution.h"

// Walks the descriptor's items (short items with their global state, Push
// and Pop, long items passed over) and records, for the first Input item
// that carries X and the first that carries Y with a length unit
// (centimetre or inch) in force, the global items in force.
// x and y stay as they were when no such item occurs. Reads stay below the
// descriptor's size.
void ScanDescriptorExtents(const struct hidraw_report_descriptor& descriptor, DescriptorExtent& x,
                           DescriptorExtent& y);
