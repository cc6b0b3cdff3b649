// The virtual devices' axes on their way from the daemon's status record
// through the status file to mirvakctl status, text and JSON; files of a
// daemon that wrote no axes stay readable.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ctl/StatusCommand.h"
#include "device/StatusRecord.h"

namespace {

// The stream's buffer and size are only dependable after a flush or close, so fclose comes before
// the copy. The buffer belongs to the caller and is freed once the string holds its own copy.
std::string Printed(const DaemonStatus& status, bool json) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (json)
        PrintStatusJson(status, out);
    else
        PrintStatusText(status, out);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. On failure the file's text is printed with the message.
DaemonStatus Parsed(const std::string& file) {
    DaemonStatus status;
    EXPECT_EQ(0, ParseDaemonStatus(file.data(), file.size(), &status)) << file;
    return status;
}

// One controller block without any axis line. It ends in a newline, so a test can append further
// lines and they still belong to that controller.
const char kOldFile[] =
    "pid=1\nstarted=0\ncontroller=/dev/"
    "hidraw0\ninterface=USB\nstate=served\nblock=0\ntouch_event=7\npen_event=8\n";

// A filled record is formatted into the file's text, parsed back and only then printed, so an axis
// lost or altered at any of these steps shows up in the expected strings.
TEST(StatusAxesTest, AxesTravelThroughTheFileToTextAndJson) {
    DaemonStatus status;
    std::memset(&status, 0, sizeof(status));
    status.pid = 1;
    status.controllerCount = 1;
    ControllerStatus& c = status.controllers[0];
    EmptyStatusBlock(&c, "/dev/hidraw0");
    std::snprintf(c.state, sizeof(c.state), "served");
    // The count tells how many leading entries of the array are in use. Each entry holds the axis
    // code, minimum, maximum and resolution, so the first one prints as "0..1920 res 9".
    c.touchAxes.count = 2;
    c.touchAxes.axes[0] = VirtualAxis{ABS_MT_POSITION_X, 0, 1920, 9};
    c.touchAxes.axes[1] = VirtualAxis{ABS_MT_POSITION_Y, 0, 1080, 8};
    c.penAxes.count = 2;
    c.penAxes.axes[0] = VirtualAxis{ABS_X, 0, 4095, 16};
    // The negative minimum makes sure the sign survives both the writing and the reading of the
    // file.
    c.penAxes.axes[1] = VirtualAxis{ABS_TILT_X, -6000, 6000, 5730};
    char file[kStatusFileMax];
    const int length = FormatDaemonStatus(status, file, sizeof(file));
    // Has to hold before the cast below, since a negative length would become a huge size_t.
    ASSERT_GT(length, 0);
    const DaemonStatus back = Parsed(std::string(file, (size_t)length));

    const std::string text = Printed(back, false);
    EXPECT_NE(std::string::npos,
              text.find("    touch axes: ABS_MT_POSITION_X 0..1920 res 9, ABS_MT_POSITION_Y 0..1080 res 8\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("    pen axes: ABS_X 0..4095 res 16, ABS_TILT_X -6000..6000 res 5730\n"))
        << text;
    const std::string json = Printed(back, true);
    EXPECT_NE(std::string::npos,
              json.find("\"touch_axes\":[{\"axis\":\"ABS_MT_POSITION_X\",\"minimum\":0,\"maximum\":1920,"
                        "\"resolution\":9},{\"axis\":\"ABS_MT_POSITION_Y\",\"minimum\":0,\"maximum\":1080,"
                        "\"resolution\":8}]"))
        << json;
    EXPECT_NE(
        std::string::npos,
        json.find("\"pen_axes\":[{\"axis\":\"ABS_X\",\"minimum\":0,\"maximum\":4095,\"resolution\":16},{"
                  "\"axis\":\"ABS_TILT_X\",\"minimum\":-6000,\"maximum\":6000,\"resolution\":5730}]"))
        << json;
}

TEST(StatusAxesTest, FilesWithoutOrWithUnreadableAxisLinesStayReadable) {
    struct Case {
        const char* what;
        std::string file;
        // In the second case three lines are dropped: one for its axis name, one for the "x" where
        // a number belongs and one for the extra word at its end. Only the last line counts, which
        // gives 1.
        int touchAxes;
    } cases[] = {
        {"a daemon that wrote no axes", kOldFile, 0},
        {"unknown axis names and malformed values are passed over",
         std::string(kOldFile) +
             "touch_axis=ABS_WHEEL 0 1 0\ntouch_axis=ABS_MT_POSITION_X 0 x 1\n"
             "touch_axis=ABS_MT_POSITION_X 0 4095 16 extra\ntouch_axis=ABS_MT_POSITION_X 0 4095 16\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DaemonStatus status = Parsed(c.file);
        // Stops the test here if the controller is missing, because the checks below read entry 0.
        ASSERT_EQ(1, status.controllerCount);
        EXPECT_EQ(c.touchAxes, status.controllers[0].touchAxes.count);
        EXPECT_EQ(0, status.controllers[0].penAxes.count);
        EXPECT_EQ(7, status.controllers[0].touchEvent);
        const std::string text = Printed(status, false);
        // The text leaves out the line of a device without axes, whereas the JSON keeps the key
        // with an empty array.
        EXPECT_EQ(c.touchAxes > 0, text.find("touch axes:") != std::string::npos) << text;
        EXPECT_EQ(std::string::npos, text.find("pen axes:")) << text;
        EXPECT_NE(std::string::npos, Printed(status, true).find("\"pen_axes\":[]"));
    }
}

}  // namespace
