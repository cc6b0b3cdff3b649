// Version numbers out of the probes' command output.
#include "daemon/EnvironmentProbe.h"

#include <cstring>

int32_t LeadingNumber(const char* text) {
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

namespace {

// The leading numbers of the first count pieces of text split at '.'; a
// missing piece gives 0.
void DottedNumbers(const char* text, int32_t* numbers, int count) {
    const char* piece = text;
    for (int i = 0; i < count; ++i) {
        numbers[i] = piece ? LeadingNumber(piece) : 0;
        if (piece) {
            piece = strchr(piece, '.');
            if (piece)
                ++piece;
        }
    }
}

}  // namespace

void ParseAndroidRelease(const char* word, int32_t& major, int32_t& minor) {
    int32_t numbers[2];
    DottedNumbers(word, numbers, 2);
    major = numbers[0];
    minor = numbers[1];
}

void ParseKernelVersion(const char* text, size_t length, int32_t& major, int32_t& minor, int32_t& patch) {
    // "Linux version " is 14 characters; the version follows.
    constexpr size_t kPrefix = 14;
    char buffer[65] = {};
    size_t used = length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1;
    memcpy(buffer, text, used);
    size_t textLength = strnlen(buffer, used);
    int32_t numbers[3] = {0, 0, 0};
    if (textLength > kPrefix)
        DottedNumbers(buffer + kPrefix, numbers, 3);
    major = numbers[0];
    minor = numbers[1];
    patch = numbers[2];
}

int32_t CmdShiftFor(int32_t major, int32_t minor, int32_t patch) {
    return (major == 2 && minor == 6 && patch < 35) ? 1 : 0;
}

const char* MakerProductInLsusbWord(const char* word) {
    if (!strstr(word, "3c4d:"))
        return nullptr;
    // The word holds the five characters at least; the product ID follows
    // the "3c4d:" of a vendor:product word.
    return word + 5;
}
