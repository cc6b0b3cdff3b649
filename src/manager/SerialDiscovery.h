// Discovery of controllers on RS-232 lines and raw PS/2 (serio) ports. The
// passes themselves are CManager::ScanRS232Path and CManager::ScanPS2Path.
#pragma once

class CManager;

// 0 when a controller answers on the serial port at the configured rate or at
// one of the probe rates (GlobalSettings::DeviceBaudRate then holds it), -1
// otherwise. The port is closed again with its line settings restored.
int CheckRS232Device(CManager& manager, const char* portPath);
