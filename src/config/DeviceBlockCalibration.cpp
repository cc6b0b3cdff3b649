// The CalibrationMatrix line of a device block: read into the fixed-point
// matrix once, when the block is read, so that the report path only tests
// bInForce.
#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "config/DeviceBlocks.h"

void ApplyCalibrationWord(DevParam& param, const char* value) {
    double coefficients[kCalibCoefficients];
    const CalibParseResult result = ParseCalibrationText(value, strlen(value), coefficients);
    if (result != CALIB_OK) {
        DLOG(DBG_PARAM, "CalibrationMatrix [%s] ignored: %s", value, CalibParseProblem(result));
        return;
    }
    SetCalibrationMatrix(param.CalibrationMatrix, coefficients);
}

namespace {

// Start of the line that holds pos.
size_t LineStart(const char* text, size_t pos) {
    while (pos > 0 && text[pos - 1] != '\n')
        --pos;
    return pos;
}

bool FirstOnLine(const char* text, size_t pos) {
    for (size_t at = LineStart(text, pos); at < pos; ++at) {
        if (text[at] != ' ' && text[at] != '\t' && text[at] != '\r')
            return false;
    }
    return true;
}

// Just past the line break of the line that holds pos (or the end).
size_t NextLine(const char* text, size_t length, size_t pos) {
    while (pos < length && text[pos] != '\n')
        ++pos;
    return pos < length ? pos + 1 : length;
}

bool Copy(char* out, size_t outSize, size_t& used, const char* from, size_t count) {
    if (count > outSize - used)
        return false;
    memcpy(out + used, from, count);
    used += count;
    return true;
}

}  // namespace

int SetBlockCalibration(const char* text, size_t length, int figure, const char* word, char* out,
                        size_t outSize, size_t* outLength) {
    char header[32];
    snprintf(header, sizeof(header), "[Device_No.%d]", figure);
    char current[kWordSize];
    size_t pos = 0;
    size_t start = 0;
    bool found = false;
    while (!found && NextTextWord(text, length, pos, current, &start))
        found = strcmp(current, header) == 0;
    if (!found)
        return -1;
    // Copy up to each CalibrationMatrix line, skip it; stop at the block's end.
    size_t used = 0;
    size_t copied = 0;
    while (NextTextWord(text, length, pos, current, &start)) {
        if (strcmp(current, "[EndOfDevice]") == 0) {
            char line[kWordSize + kCalibLineExtra];
            const bool ownLine = FirstOnLine(text, start);
            const int lineLength =
                snprintf(line, sizeof(line), "%sCalibrationMatrix\t\t%s\n", ownLine ? "" : "\n", word);
            if (lineLength < 0 || size_t(lineLength) >= sizeof(line) ||
                !Copy(out, outSize, used, text + copied, start - copied) ||
                !Copy(out, outSize, used, line, size_t(lineLength)) ||
                !Copy(out, outSize, used, text + start, length - start))
                return -1;
            *outLength = used;
            return 0;
        }
        if (strncmp(current, "[Device_No.", 11) == 0 || strcmp(current, "[EndOfFile]") == 0)
            return -1;  // another block or the file's end: the block has no end
        if (strcmp(current, "CalibrationMatrix") == 0 && FirstOnLine(text, start)) {
            const size_t lineStart = LineStart(text, start);
            if (!Copy(out, outSize, used, text + copied, lineStart - copied))
                return -1;
            pos = NextLine(text, length, start);
            copied = pos;
        }
    }
    return -1;
}
