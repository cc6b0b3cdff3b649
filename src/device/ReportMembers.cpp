// The device's report members: each hands the work to the report device's
// function of the same name (src/report) with the record's parameters and
// the fields the report path reads beside it (series, interface, settings).
// ParsePointPacket is inline in DeviceObject.h.
#include "device/DeviceObject.h"
#include "report/ReportDevice.h"

void CDeviceObject::DecideEventProtocol() {
    ReportDecideEventProtocol(m_Report);
}

void CDeviceObject::ProcessPoint(TouchPoint& point) {
    ReportProcessPoint(m_Report, point);
}

int CDeviceObject::HoldFilter(TouchPoint& point) {
    return ReportHoldFilter(m_Report, point);
}

void CDeviceObject::OutputPoint(TouchPoint& point) {
    ReportOutputPoint(m_Report, point);
}

void CDeviceObject::ReleaseAllContacts() {
    ReportReleaseAllContacts(m_Report);
}

int CDeviceObject::DevCreateUinputTouch() {
    return ReportCreateUinputTouch(m_Report, *m_pSettings, m_bUnverified != 0, m_PhysicalAddress,
                                   m_DevicePath);
}

int CDeviceObject::DevCreateUinputPen() {
    return ReportCreateUinputPen(m_Report, *m_pSettings, m_bUnverified != 0, m_PhysicalAddress, m_DevicePath);
}

void CDeviceObject::DevCloseUinput() {
    ReportCloseUinput(m_Report);
}

void CDeviceObject::SendSlotMultiEvent(const TouchPoint& point) {
    ReportSendSlotMultiEvent(m_Report, point);
}

void CDeviceObject::SendAndroidMultiSyncEvent(const TouchPoint& point) {
    ReportSendAndroidMultiSyncEvent(m_Report, point);
}

void CDeviceObject::SendAndroidTypeAEvent(const TouchPoint& point) {
    ReportSendAndroidTypeAEvent(m_Report, point);
}

void CDeviceObject::SendPenEvent(const TouchPoint& point) {
    ReportSendPenEvent(m_Report, point);
}

void CDeviceObject::SendEraserEvent(const TouchPoint& point) {
    ReportSendEraserEvent(m_Report, point);
}

void CDeviceObject::ReleasePen() {
    ReportReleasePen(m_Report);
}

void CDeviceObject::SendHeldFrame() {
    ReportSendHeldFrame(m_Report);
}

void CDeviceObject::ParseVKEYData(const uint8_t* packet) {
    ReportParseVKEYData(m_Report, m_Series, packet);
}

void CDeviceObject::SendVKEY(int value, int keyIndex) {
    ReportSendVKEY(m_Report, value, keyIndex);
}
