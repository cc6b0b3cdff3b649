// SIGHUP asks the daemon to read the served controllers' blocks again (the
// unit's reload; a closing terminal's hang-up does the same, harmlessly).
#pragma once

// Raises bReloadSettings; nothing else runs in the handler.
void ReloadSignalHandler(int signal);
// Installs it with SA_RESTART, as the SIGUSR2 handler. 0 or -1.
int InstallReloadHandler();
