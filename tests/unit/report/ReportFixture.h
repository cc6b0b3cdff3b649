// Fixture for the report path: a device record whose virtual touch and pen
// devices are socket pairs the test reads back, one record per write, and
// verbs that read like the touches they describe.
#pragma once

#include <gtest/gtest.h>
#include <linux/input.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/EventStream.h"
#include "common/ReportRecord.h"
#include "report/TouchPoint.h"

class ReportDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CDeviceObject& dev() { return m_Record.device(); }
    DevParam& param() { return dev().DevParam; }

    // A finger (or lift) of contact id after the parser, through the pipeline.
    void processContact(int id, int x, int y);
    void processLift(int id, int x = 0, int y = 0);
    void processPoint(TouchPoint point);
    // A report as the receive loop hands it over, in a 65-byte buffer.
    void processReport(std::initializer_list<uint8_t> bytes);

    // Everything written to the touch (pen) device since the last call, one
    // string per write.
    std::vector<std::string> touchWrites();
    std::vector<std::string> penWrites();
    void expectTouchStream(const std::string& file);
    void expectPenStream(const std::string& file);

    static std::vector<std::string> DrainWrites(int fd);

    ReportRecord m_Record;
    int m_TouchReader = -1;
    int m_PenReader = -1;
    int m_SavedAndroid = 0;
};
