// The text forms of the debug log, as pure functions of the time and the
// message, so that each form can be checked without a clock or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr const char* kLogDir = "/data";
constexpr const char* kProductWord = "Mirvak";
constexpr const char* kSystemLogTag = "TouchD";
// The formatted message of one entry keeps this many characters.
constexpr size_t kLogMessageMax = 511;

// The tag of a category ("<Main>"), or "" for a category without one.
const char* LogTagText(uint32_t category);

// "[hh:mm:ss:mmm]-: " + tag + " " + ("[E] ") + message + (": " errorText) + "\n".
// errorText is nullptr for an ordinary entry and "" for an error entry
// without an error text (no ": " then). The message is cut to
// kLogMessageMax characters; the result is always zero-terminated. Returns the
// length written.
size_t FormatLogEntry(char* out, size_t size, const struct tm& when, long microseconds, uint32_t category,
                      const char* message, const char* errorText);

// "/data/Mirvak_<year>.<month>.<day>_<hour>.log", without leading zeros.
// Returns 0, or -1 when the name did not fit.
int FormatLogFileName(char* out, size_t size, const struct tm& when);
