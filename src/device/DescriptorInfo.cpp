// Reads the controller's HID report descriptor through its raw HID node and
// records what the setup and the point parser need from it.
#include <linux/hidraw.h>
#include <string.h>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "device/DescriptorExtents.h"
#include "device/DescriptorScan.h"
#include "device/DeviceObject.h"

void CDeviceObject::DevGetDescriptorInfo() {
    DLOG(DBG_MAIN, "==============  Entering %s  ==============", "DevGetDescriptorInfo");
    if (m_Port.DevInterface == DEV_RS232 || m_Port.DevInterface == DEV_PS2) {
        // A serial controller has no descriptor; it always speaks commands.
        m_bVendorReport = 1;
        return;
    }
    int size = 0;
    if (plat::Ioctl(m_Port.Port_fd, HIDIOCGRDESCSIZE, &size) < 0) {
        DLOG_ERR(DBG_INIT, "Failed to get HIDRAW Descriptor Size");
        return;
    }
    struct hidraw_report_descriptor descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    if (size < 0 || size > (int)sizeof(descriptor.value)) {
        DLOG_ERR(DBG_INIT, "HIDRAW Descriptor Size %d out of range", size);
        return;
    }
    descriptor.size = (uint32_t)size;
    if (plat::Ioctl(m_Port.Port_fd, HIDIOCGRDESC, &descriptor) < 0) {
        DLOG_ERR(DBG_INIT, "Failed to get HIDRAW Descriptor");
        return;
    }
    DLOG(DBG_INIT, "Get Descriptor with size = %d", size);

    DescriptorInfo info{m_bVendorReport, m_bSetFeature, m_Report.ResolShifts};
    ScanReportDescriptor(descriptor, info);
    m_bVendorReport = info.bVendorReport;
    m_bSetFeature = info.bSetFeature;
    m_Report.ResolShifts = info.ResolShifts;
    m_Report.PanelExtentX = m_Report.PanelExtentY = DescriptorExtent{};
    ScanDescriptorExtents(descriptor, m_Report.PanelExtentX, m_Report.PanelExtentY);
    DLOG(DBG_MAIN, "--------------  Done with %s  --------------", "DevGetDescriptorInfo");
}
