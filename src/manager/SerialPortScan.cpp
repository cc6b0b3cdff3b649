// The manager's RS-232 and PS/2 passes (the rules live in SerialDiscovery.h).
#include "manager/Manager.h"
#include "manager/SerialDiscovery.h"

void CManager::ScanRS232Path() {
    RS232Pass(*this);
}

void CManager::ScanPS2Path() {
    PS2Pass(*this);
}
