// The least-squares fit of mirvakctl calibrate and its points file, on
// tables of touches made by known matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ctl/CalibrationFit.h"

namespace {

// The five targets of a session: the corners inset by a tenth, then the centre.
const double kTargets[5][2] = {
    {409.5, 409.5}, {3685.5, 409.5}, {3685.5, 3685.5}, {409.5, 3685.5}, {2047.5, 2047.5}};

// Touches that a panel with the skew `skew` (what the controller adds)
// reports on the five targets: the fit has to find its inverse.
std::vector<CalibPoint> Touches(const double (&skew)[kCalibCoefficients]) {
    std::vector<CalibPoint> points;
    for (const auto& target : kTargets) {
        CalibPoint point{};
        MapCalibration(skew, target[0], target[1], point.touchedX, point.touchedY);
        point.targetX = target[0];
        point.targetY = target[1];
        points.push_back(point);
    }
    return points;
}

struct FitCase {
    const char* name;
    double skew[kCalibCoefficients];
};

TEST(CalibrationFit, FindsTheMatrixThatUndoesTheSkew) {
    const FitCase cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0}},
        {"scale and offset", {0.9, 0, 0.05, 0, 0.85, 0.08}},
        {"small rotation", {0.999391, -0.034899, 0.017754, 0.034899, 0.999391, -0.017145}},
        {"turned panel", {0, 1, 0, -1, 0, 1}},
        {"shear and mirror", {-1, 0.1, 1, 0.05, 1.1, -0.02}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CalibPoint> points = Touches(c.skew);
        double matrix[kCalibCoefficients];
        ASSERT_EQ(FIT_OK, FitCalibration(points.data(), points.size(), matrix));
        for (const CalibPoint& point : points)
            EXPECT_LT(CalibResidual(matrix, point), 1e-6);
        // The fit is the inverse: the skew undone maps every touch home.
        double x, y, touchedX, touchedY;
        MapCalibration(c.skew, 1000, 3000, x, y);
        ASSERT_EQ(0, UnmapCalibration(c.skew, x, y, touchedX, touchedY));
        EXPECT_NEAR(1000, touchedX, 1e-6);
        EXPECT_NEAR(3000, touchedY, 1e-6);
        MapCalibration(matrix, x, y, touchedX, touchedY);
        EXPECT_NEAR(1000, touchedX, 1e-6);
        EXPECT_NEAR(3000, touchedY, 1e-6);
    }
}

TEST(CalibrationFit, SpreadsTheErrorOfNoisyTouches) {
    const double identity[kCalibCoefficients] = {1, 0, 0, 0, 1, 0};
    std::vector<CalibPoint> points = Touches(identity);
    const double noise[5][2] = {{6, -4}, {-5, 3}, {4, 5}, {-3, -6}, {0, 1}};
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].touchedX += noise[i][0];
        points[i].touchedY += noise[i][1];
    }
    double matrix[kCalibCoefficients];
    ASSERT_EQ(FIT_OK, FitCalibration(points.data(), points.size(), matrix));
    // Least squares: no point keeps its whole error, none gets worse than
    // the largest touch error.
    double sum = 0, sumIdentity = 0;
    for (const CalibPoint& point : points) {
        sum += std::pow(CalibResidual(matrix, point), 2);
        sumIdentity += std::pow(CalibResidual(identity, point), 2);
    }
    EXPECT_LT(sum, sumIdentity);
    EXPECT_NEAR(1.0, matrix[0], 0.01);
    EXPECT_NEAR(1.0, matrix[4], 0.01);
}

TEST(CalibrationFit, RefusesPointsThatCannotFixAMatrix) {
    const CalibPoint two[] = {{100, 100, 100, 100}, {4000, 4000, 4000, 4000}};
    const CalibPoint line[] = {
        {100, 100, 100, 100}, {2000, 2000, 2000, 2100}, {4000, 4000, 3900, 4000}, {3000, 3000, 2000, 1000}};
    const CalibPoint spot[] = {{500, 500, 100, 100}, {500, 500, 4000, 100}, {500, 500, 100, 4000}};
    const CalibPoint nearlyLine[] = {{100, 100, 100, 100}, {4000, 4000, 4000, 4000}, {2000, 2001, 100, 4000}};
    // Touches that span the screen, meant for targets on one spot: the
    // matrix folds the panel, and the daemon would refuse it.
    const CalibPoint folded[] = {{100, 100, 2000, 2000}, {4000, 100, 2000, 2000}, {100, 4000, 2000, 2000}};
    struct {
        const char* name;
        const CalibPoint* points;
        size_t count;
        CalibFitResult result;
    } cases[] = {
        {"none", two, 0, FIT_TOO_FEW},
        {"two points", two, 2, FIT_TOO_FEW},
        {"points on one line", line, 4, FIT_COLLINEAR},
        {"one spot touched three times", spot, 3, FIT_COLLINEAR},
        {"three points one unit off a line", nearlyLine, 3, FIT_COLLINEAR},
        {"targets on one spot", folded, 3, FIT_UNUSABLE},
    };
    for (const auto& c : cases) {
        double matrix[kCalibCoefficients] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(c.result, FitCalibration(c.points, c.count, matrix)) << c.name;
        EXPECT_EQ(7, matrix[0]) << c.name;
    }
}

TEST(CalibrationPointsFile, ReadsFourNumbersALineAndNamesTheFirstBadLine) {
    struct {
        const char* text;
        int result;
        size_t count;
        int badLine;
    } cases[] = {
        {"409 409 400 420\n3685 409.5 3700 400\r\n# a comment\n\n  3685\t3685 3690 3690", 0, 3, 0},
        {"", 0, 0, 0},
        {"1 2 3\n", -1, 0, 1},
        {"1 2 3 4\n1 2 3 4 5\n", -1, 1, 2},
        {"1 2 3 4096\n", -1, 0, 1},
        {"1 2 3 -1\n", -1, 0, 1},
        {"1 2 3 x\n", -1, 0, 1},
        {"1 2 3 4e2\n", -1, 0, 1},
        {"1 2 3 4\n1 2 3 4\n1 2 3 4\n", -1, 2, 3},  // beyond the capacity of 2
    };
    for (const auto& c : cases) {
        CalibPoint points[3] = {};
        size_t count = 99;
        int badLine = 0;
        const size_t capacity = strstr(c.text, "1 2 3 4\n1 2 3 4\n1 2 3 4") ? 2 : 3;
        EXPECT_EQ(c.result, ParseCalibPoints(c.text, strlen(c.text), points, capacity, &count, &badLine))
            << c.text;
        EXPECT_EQ(c.count, count) << c.text;
        EXPECT_EQ(c.badLine, badLine) << c.text;
    }
    CalibPoint points[3];
    size_t count = 0;
    int badLine = 0;
    const char* text = "409 409 400 420\n3685 409.5 3700 400\n";
    ASSERT_EQ(0, ParseCalibPoints(text, strlen(text), points, 3, &count, &badLine));
    EXPECT_EQ(3685, points[1].touchedX);
    EXPECT_EQ(409.5, points[1].touchedY);
    EXPECT_EQ(3700, points[1].targetX);
    EXPECT_EQ(400, points[1].targetY);
}

}  // namespace
