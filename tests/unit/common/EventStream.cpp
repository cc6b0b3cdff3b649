/*
 * Turns input events into text and reads recorded streams into the same text form, so that the two
 * can be compared as strings. FormatEvents writes one line per event, taking names from two lookup
 * functions and falling back to numbers. LoadStream strips comments and outer whitespace and
 * returns one string per block, each line ending in a newline as FormatEvents ends it. Spacing
 * inside a line is kept, so a recorded line needs single spaces between its fields to match.
 */
#include "common/EventStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const char* TypeName(int type) {
    switch (type) {
        case EV_SYN:
            return "EV_SYN";
        case EV_KEY:
            return "EV_KEY";
        case EV_ABS:
            return "EV_ABS";
        default:
            return nullptr;
    }
}

// The type is checked first because code numbers repeat between types: SYN_REPORT and ABS_X are
// both 0. A code without a case leaves its switch and reaches the final nullptr.
const char* CodeName(int type, int code) {
    if (type == EV_SYN) {
        switch (code) {
            case SYN_REPORT:
                return "SYN_REPORT";
            case SYN_MT_REPORT:
                return "SYN_MT_REPORT";
        }
    } else if (type == EV_ABS) {
        switch (code) {
            case ABS_X:
                return "ABS_X";
            case ABS_Y:
                return "ABS_Y";
            case ABS_PRESSURE:
                return "ABS_PRESSURE";
            case ABS_TILT_X:
                return "ABS_TILT_X";
            case ABS_TILT_Y:
                return "ABS_TILT_Y";
            case ABS_MT_SLOT:
                return "ABS_MT_SLOT";
            case ABS_MT_TOUCH_MAJOR:
                return "ABS_MT_TOUCH_MAJOR";
            case ABS_MT_WIDTH_MAJOR:
                return "ABS_MT_WIDTH_MAJOR";
            case ABS_MT_POSITION_X:
                return "ABS_MT_POSITION_X";
            case ABS_MT_POSITION_Y:
                return "ABS_MT_POSITION_Y";
            case ABS_MT_TOOL_TYPE:
                return "ABS_MT_TOOL_TYPE";
            case ABS_MT_TRACKING_ID:
                return "ABS_MT_TRACKING_ID";
        }
    } else if (type == EV_KEY) {
        switch (code) {
            case BTN_TOOL_PEN:
                return "BTN_TOOL_PEN";
            case BTN_TOOL_RUBBER:
                return "BTN_TOOL_RUBBER";
            case BTN_TOUCH:
                return "BTN_TOUCH";
            case BTN_STYLUS:
                return "BTN_STYLUS";
            case KEY_BACK:
                return "KEY_BACK";
            case KEY_HOME:
                return "KEY_HOME";
        }
    }
    return nullptr;
}

std::string Trim(const std::string& line) {
    const size_t hash = line.find('#');
    std::string text = line.substr(0, hash);
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The recorded streams live with the report tests that began them.
std::string StreamDir() {
    // Built from the source path given to the compiler, so a relative path there ties the lookup
    // to the working directory.
    std::string file = __FILE__;
    return file.substr(0, file.find_last_of('/')) + "/../report/streams/";
}

}  // namespace

// Timestamps are left out, so the text does not depend on when the events were sent.
std::string FormatEvents(const struct input_event* events, int count) {
    std::ostringstream out;
    for (int i = 0; i < count; ++i) {
        const char* type = TypeName(events[i].type);
        const char* code = CodeName(events[i].type, events[i].code);
        if (type)
            out << type;
        else
            out << events[i].type;
        out << ' ';
        if (code)
            out << code;
        else
            out << events[i].code;
        out << ' ' << events[i].value << '\n';
    }
    return out.str();
}

std::vector<std::string> LoadStream(const std::string& name) {
    std::ifstream in(StreamDir() + name);
    // A missing file fails the test without ending it; the loop then reads nothing and the result
    // is empty.
    EXPECT_TRUE(in.good()) << "missing stream file " << name;
    std::vector<std::string> blocks;
    std::string line, block;
    bool blank = false;
    while (std::getline(in, line)) {
        // Whole-line comments are skipped before the blank check, since Trim would empty them and
        // they would split a block.
        const bool isComment =
            line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#';
        if (isComment)
            continue;
        const std::string text = Trim(line);
        if (text.empty()) {
            blank = true;
            continue;
        }
        // A blank line takes effect only when more text follows, so leading, repeated or trailing
        // ones add no empty block: A, blank, blank, B gives two blocks.
        if (blank && !block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
        blank = false;
        block += text + "\n";
    }
    // No later line closes the last block, so it is added here.
    if (!block.empty())
        blocks.push_back(block);
    return blocks;
}
