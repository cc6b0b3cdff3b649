// The text side of the environment probes: version numbers out of command
// output, kept apart from the shell so they can be checked on plain text.
#pragma once

#include <cstddef>
#include <cstdint>

// The leading decimal number of text (0 when it does not begin with a digit;
// large values saturate).
int32_t LeadingNumber(const char* text);
// "10" -> 10, 0; "4.4.2" -> 4, 4. A missing piece counts as 0.
void ParseAndroidRelease(const char* word, int32_t& major, int32_t& minor);
// The text of /proc/version (at most length bytes): the three numbers after
// "Linux version ". Missing pieces count as 0.
void ParseKernelVersion(const char* text, size_t length, int32_t& major, int32_t& minor, int32_t& patch);
// Zero bytes in front of a USB command: 1 on kernels 2.6.0 to 2.6.34, else 0.
int32_t CmdShiftFor(int32_t major, int32_t minor, int32_t patch);
// The product ID in a word of "busybox lsusb" output naming the maker's vendor
// ("3c4d:0001" -> "0001"), or nullptr when the word does not name it.
const char* MakerProductInLsusbWord(const char* word);
