// The environment values, zero until the start-up probe fills them.
#include "base/EnvironmentValues.h"

int32_t AndroidVersionMajor = 0;
int32_t AndroidVersionMinor = 0;
int32_t KernelVersionMajor = 0;
int32_t KernelVersionMinor = 0;
int32_t KernelVersionPatch = 0;
int32_t CmdShiftLength = 0;
