// ParsePointPacket: one point report of a controller to the pipeline.
#include <pthread.h>

#include <cstdio>

#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "report/PointForms.h"

void CDeviceObject::ParsePointPacket(const uint8_t* buffer) {
    DLOG(DBG_DATA, "Entering ParsePointPacket");
    const ReportContext context{
        m_Series,
        ResolutionShifts{m_MouseResolShift, m_DigitizerResolShift, m_MTouchResolShift, m_ParallelResolShift},
        m_DevInterface,
        ContactLimit(DevParam.SupportPoints),
        m_pSettings->UseDriverCalib,
        DevParam.SendRawPoints,
    };

    // The contact tables and the virtual devices are shared with
    // ReleaseAllContacts on the main thread.
    pthread_mutex_lock(&m_PointMutex);
    FrameCounters counters{m_TotalPtsCnt, m_RecvPtsCnt};
    TouchPoint points[kMaxPointsPerReport];
    const ReportContacts parsed = ParsePointReport(buffer, context, counters, points);
    m_TotalPtsCnt = counters.total;
    m_RecvPtsCnt = counters.received;
    if (parsed.cutsOpenFrame)
        SendHeldFrame();
    // A form that counts its contacts knows when its frame is complete: the
    // system gets the frame once, with all of its contacts, right after the
    // report that completed it.
    m_bHoldContacts = parsed.counted ? 1 : 0;
    for (int i = 0; i < parsed.count; ++i)
        ProcessPoint(points[i]);
    m_bHoldContacts = 0;
    if (parsed.endsFrame)
        SendHeldFrame();
    pthread_mutex_unlock(&m_PointMutex);
}
