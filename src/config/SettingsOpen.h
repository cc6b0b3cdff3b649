// The one way the settings file is opened for reading, shared by the global
// section reader and the device-block code, so that both take or refuse the
// same file.
#pragma once

#include <cstddef>

// Largest settings file either reader takes (bytes). Ten device blocks fill a
// few kilobytes; a larger file is refused whole rather than read in part.
constexpr size_t kMaxSettingsFileSize = 1 << 20;

// Opens logical for reading: without blocking (a FIFO planted at the name
// must not stall the start), without following a link at the name, and only
// when it is a regular file of at most kMaxSettingsFileSize bytes. Returns a
// blocking descriptor, or -1 with errno: ELOOP for a link, EINVAL for a file
// that is not regular, EFBIG for a larger file, else the error of open(2).
int OpenSettingsForReading(const char* logical);

// Why OpenSettingsForReading refused a file that exists, in words for the
// log ("a symbolic link, which is not followed"), or nullptr when error is
// none of its refusals (a missing or unreadable file).
const char* SettingsRefusal(int error);
