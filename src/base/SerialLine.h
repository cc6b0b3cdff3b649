// Serial line set-up shared by discovery, the device's port and the baud-rate
// recheck: a raw 8N1 line at one of the probe rates, and the way back to the
// settings the port had before.
#pragma once

#include <cstdint>

// The four rates that discovery and the recheck try, in this order.
constexpr int kProbeRates[4] = {9600, 19200, 57600, 115200};

// Control flags written for a probe rate (rate code | CS8 | CREAD | CLOCAL),
// or -1 for any other rate (the port's own control flags are kept then).
int ControlFlagsForRate(int rate);

// mode 1: remember the port's current line settings (unless they are already
// remembered for this port) and make the line raw at rate.
// mode 0: put back the settings remembered for this port and forget them.
// The remembered settings are kept per port and the calls are serialised, so
// threads working on different ports never restore each other's settings.
// Result: that of the last line-settings call, -1 when nothing was remembered
// for mode 0 or the port could not be read.
int SetBaudRate(int fd, int rate, int mode);
