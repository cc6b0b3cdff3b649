# Input device configuration of the MirvakD pen device
# (OrvaneTouch_VirtualPen, vendor 3c4d, product 0030).
# Install as /vendor/usr/idc/Vendor_3c4d_Product_0030.idc
# (or /system/usr/idc/ on images without a vendor partition).

# The pen writes on the screen itself.
touch.deviceType = touchScreen
device.internal = 1
touch.orientationAware = 1

# ABS_PRESSURE runs from 0 to 1023: scaled to 0..1.
touch.pressure.calibration = amplitude
touch.pressure.scale = 0.0009775

touch.size.calibration = none
