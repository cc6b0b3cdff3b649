// The settings-file checker of mirvakctl: reads a settings file word by word
// as the daemon does and reports, line by line, what the daemon would drop,
// misread or refuse (errors) and what it ignores or reads without effect
// (warnings), then the settings the daemon will use.
#pragma once

#include <cstdio>

// Exit statuses of a check.
enum CheckStatus {
    CHECK_CLEAN = 0,
    CHECK_WARNINGS = 1,
    CHECK_ERRORS = 2,
};

// Checks the text of in; name is the file name shown in every message. The
// messages ("name:LINE: error: ..." and "name:LINE: warning: ..."), the
// effective settings and a summary line go to out.
int CheckSettingsStream(FILE* in, const char* name, FILE* out);

// Opens the file as the daemon opens its settings file (no link at the name,
// no FIFO wait, a regular file of at most 1 MiB) and checks it. A logical
// path under /data is mapped under MIRVAK_ROOT; other paths are used as they
// are. A file that cannot be read is an error.
int CheckSettingsFile(const char* path, FILE* out);
