// SIGHUP asks the daemon to read the served controllers' blocks again (the
// unit's reload; a closing terminal's hang-up does the same, harmlessly).
#pragma once

// Raises bReloadSettings; nothing else runs in the handler.
void ReloadSignalHandler(int signal);
// Installs it without SA_RESTART, so the scan loop's pause ends on it. 0 or -1.
int InstallReloadHandler();
