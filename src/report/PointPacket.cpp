// ParsePointPacket: one point report of a controller to the pipeline.
#include <pthread.h>

#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/Series.h"
#include "report/PointForms.h"

namespace {

// Serialises the device thread's point processing with ReleaseAllContacts
// on the main thread.
class PointLock {
public:
    explicit PointLock(pthread_mutex_t& mutex) : m_Mutex(mutex) { pthread_mutex_lock(&m_Mutex); }
    ~PointLock() { pthread_mutex_unlock(&m_Mutex); }
    PointLock(const PointLock&) = delete;
    PointLock& operator=(const PointLock&) = delete;

private:
    pthread_mutex_t& m_Mutex;
};

void LogContact(const char* format, const TouchPoint& point) {
    DLOG(DBG_DATA, format, point.ID, point.X, point.Y, point.State);
}

}  // namespace

void CDeviceObject::ParsePointPacket(const uint8_t* buffer) {
    DLOG(DBG_DATA, "Entering ParsePointPacket");
    const ReportForm form = ClassifyReport(buffer[0], m_Series);
    if (form == ReportForm::Ignored)
        return;

    PointLock lock(m_PointMutex);
    const int limit = ContactLimit(DevParam.SupportPoints);

    switch (form) {
        case ReportForm::TwoContact: {
            const int shift = m_MTouchResolShift - 1;
            TouchPoint point = ParseTwoContactForm(buffer, 0, shift);
            LogContact("0x04 specail: ID=%d, X=%d, Y=%d, State=%d", point);
            ProcessPoint(point);
            if (TwoContactCount(buffer) == 2) {
                point = ParseTwoContactForm(buffer, 1, shift);
                LogContact("0x04 specail: ID=%d, X=%d, Y=%d, State=%d", point);
                ProcessPoint(point);
            }
            return;
        }
        case ReportForm::Parallel:
        case ReportForm::Wide: {
            FrameCounters counters{m_TotalPtsCnt, m_RecvPtsCnt};
            BeginMultiContactPacket(counters, buffer[1], limit);
            const bool parallel = form == ReportForm::Parallel;
            const int slots = parallel ? kParallelSlots : kWideSlots;
            const int shift = m_ParallelResolShift - 1;
            for (int k = 0; k < slots; ++k) {
                TouchPoint point = parallel ? ParseParallelSlot(buffer, k, shift) : ParseWideSlot(buffer, k);
                if (point.ID >= limit) {
                    counters.total = counters.received = 0;
                    DLOG(DBG_DATA, "Get error ContactID.\n");
                    break;
                }
                LogContact("0x06: ID=%d, X=%d, Y=%d, State=%d", point);
                ProcessPoint(point);
                if (CountMultiContactSlot(counters))
                    break;
            }
            m_TotalPtsCnt = counters.total;
            m_RecvPtsCnt = counters.received;
            return;
        }
        default:
            break;
    }

    TouchPoint point;
    if (form == ReportForm::Pen) {
        point = ParsePenForm(buffer);
        DLOG(DBG_DATA,
             "PEN: bEraser=%d, bPen=%d, ID=%d, X=%d, Y=%d, Z=%d, tilt_x=%d, tilt_y=%d, "
             "inrange=%d, tip=%d, invert=%d, eraser=%d, barrel=%d",
             point.bEraser, point.bPen, point.ID, point.X, point.Y, point.Z, point.tilt_x, point.tilt_y,
             point.inrange, point.tip, point.invert, point.eraser, point.barrel);
    } else if (form == ReportForm::Mouse) {
        const ResolutionShifts shifts{m_MouseResolShift, m_DigitizerResolShift, m_MTouchResolShift,
                                      m_ParallelResolShift};
        point = ParseMouseForm(buffer, MouseShiftCount(buffer[0], m_Series, shifts));
        if (buffer[0] == 0x02)
            LogContact("0x02: ID=%d, X=%d, Y=%d, State=%d", point);
        else if (buffer[0] == 0x04)
            LogContact("0x04: ID=%d, X=%d, Y=%d, State=%d", point);
        else
            LogContact("0x01: ID=%d, X=%d, Y=%d, State=%d", point);
    } else {
        point = ParseSerialForm(buffer, m_DevInterface);
        LogContact("0x80: ID=%d, X=%d, Y=%d, State=%d", point);
    }

    if (m_DevInterface == DEV_RS232 || m_DevInterface == DEV_PS2) {
        if (form == ReportForm::Serial)
            point.Y = InvertSerialY(point.Y);
    } else if (m_DevInterface == DEV_USB && (m_Series == SERIES_UNKNOWN || m_pSettings->UseDriverCalib)) {
        DLOG(DBG_DATA, "UseDriverCalib = %d, SendRawPoints = %d, Do Driver Calib",
             m_pSettings->UseDriverCalib, DevParam.SendRawPoints);
    }
    ProcessPoint(point);
}
