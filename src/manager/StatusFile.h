// The status file /data/MirvakStatus (the record it holds is in
// device/StatusRecord.h): the main thread collects what the manager serves
// and replaces the file whole (temporary file, fsync, rename) at the scan
// turn after a device was added, set up or removed.
#pragma once

#include <cstddef>

#include "device/StatusRecord.h"

class CManager;

// Keeps what the status file tells of a port whose setup failed (main
// thread, as the object goes).
void NoteFailedSetup(CManager& manager, const ControllerStatus& status);
// Records the PID and start time of this process for the file.
void NoteDaemonStart();
// Collects what manager serves and writes the file; 0 or -1.
int WriteStatusFile(const CManager& manager);
// Writes text atomically to kStatusFilePath through kStatusTempPath, never
// through a link; 0 or -1.
int ReplaceStatusFile(const char* text, size_t length);
void RemoveStatusFile();
// Rewrites the file when bStatusChanged was raised.
void PublishStatusIfChanged(const CManager& manager);
