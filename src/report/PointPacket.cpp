// ParsePointPacket: one point report of a controller to the pipeline.
#include <pthread.h>

#include <cstdio>

#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/Series.h"
#include "report/PointForms.h"

void CDeviceObject::ParsePointPacket(const uint8_t* buffer) {
    DLOG(DBG_DATA, "Entering ParsePointPacket");
    // The contact tables and the virtual devices are shared with
    // ReleaseAllContacts on the main thread.
    pthread_mutex_lock(&m_PointMutex);
    TouchPoint points[kMaxPointsPerReport];
    const ReportContacts parsed =
        ParsePointReport(buffer, m_Series, m_DevInterface, m_ResolShifts,
                         ContactLimit(DevParam.SupportPoints), m_Contacts.Frame, points);
    // A single-point report of a USB controller whose coordinates the daemon
    // is to calibrate itself says so.
    const uint8_t useDriverCalib = m_pSettings->UseDriverCalib;
    if (parsed.count == 1 && !parsed.counted && m_DevInterface == DEV_USB &&
        (m_Series == SERIES_UNKNOWN || useDriverCalib))
        DLOG(DBG_DATA, "UseDriverCalib = %d, SendRawPoints = %d, Do Driver Calib", useDriverCalib,
             DevParam.SendRawPoints);
    if (parsed.cutsOpenFrame)
        SendHeldFrame();
    // A form that counts its contacts knows when its frame is complete: the
    // system gets the frame once, with all of its contacts, right after the
    // report that completed it.
    m_Contacts.bHoldContacts = parsed.counted ? 1 : 0;
    for (int i = 0; i < parsed.count; ++i)
        ProcessPoint(points[i]);
    m_Contacts.bHoldContacts = 0;
    if (parsed.endsFrame)
        SendHeldFrame();
    pthread_mutex_unlock(&m_PointMutex);
}
