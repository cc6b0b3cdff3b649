# Input device configuration of the MirvakD touch device
# (OrvaneTouch_VirtualDevice, vendor 3c4d, product 0020).
# Install as /vendor/usr/idc/Vendor_3c4d_Product_0020.idc
# (or /system/usr/idc/ on images without a vendor partition).

# A touch screen built into the machine, not a touch pad.
touch.deviceType = touchScreen
device.internal = 1

# The panel turns with the display: Android rotates the coordinates with the
# display's rotation. Leave the daemon's Orientation at 0 then; set
# Orientation only for a panel mounted turned against its display.
touch.orientationAware = 1

# The device reports no contact size or pressure.
touch.size.calibration = none
touch.pressure.calibration = none
