// What a block read again changes of a served controller: the keys the
// report path reads are taken and listed, the keys its virtual devices were
// made from are only listed, and nothing else moves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ParamDefaults.h"
#include "config/ServedParams.h"

namespace {

DevParam Read(const std::string& body) {
    const std::string text = "[Device_No.0]\nPhysical_Address\n" + body + "\n[EndOfDevice]";
    DevParam param = DefaultDevParam();
    EXPECT_EQ(1, ReadDeviceBlock(text.data(), text.size(), 0, param));
    return param;
}

TEST(ServedParams, TakesWhatTheReportPathReadsAndListsTheRest) {
    DevParam served = DefaultDevParam();
    served.EventType = SLOT_Multi;  // chosen at setup from EventType 0
    const DevParam fresh = Read(
        "Orientation 1\nHoldFilterEnable 1\nHoldRange 30\nResolX 800\nSupportPoints 5\nVKEYEnable 1\n"
        "CalibrationMatrix 0.9,0,0.05,0,0.9,0.05\nVKEYReportMod 3\nVKEY_2 HOME");
    DevParam next = served;
    ParamChanges changes;
    MergeServedParams(next, fresh, changes);

    EXPECT_EQ(1, next.Orientation);
    EXPECT_EQ(1, next.HoldFilterEnable);
    EXPECT_EQ(30, next.HoldRange);
    EXPECT_EQ(3, next.VKEYReportMod);
    EXPECT_TRUE(SameCalibration(fresh.CalibrationMatrix, next.CalibrationMatrix));
    EXPECT_EQ(1, next.CalibrationMatrix.bInForce);
    EXPECT_STREQ(
        "Orientation 0 -> 1, HoldFilterEnable 0 -> 1, HoldRange 20 -> 30, VKEYReportMod 1 -> 3, "
        "CalibrationMatrix 1,0,0,0,1,0 -> 0.9,0,0.05,0,0.9,0.05",
        changes.applied);
    EXPECT_EQ(5, changes.appliedCount);

    // What the virtual devices were made from stays until they are made again.
    EXPECT_EQ(-1, next.ResolX);
    EXPECT_EQ(10, next.SupportPoints);
    EXPECT_EQ(0, next.VKEYEnable);
    EXPECT_EQ(-1, next.VKeyTable[2]);
    EXPECT_EQ(SLOT_Multi, next.EventType);
    EXPECT_STREQ("SupportPoints 10 -> 5, ResolX -1 -> 800, VKEYEnable 0 -> 1, VKEY_2 -1 -> 102",
                 changes.deferred);
    EXPECT_EQ(4, changes.deferredCount);

    // Nothing else of the record moved.
    DevParam expected = served;
    expected.Orientation = 1;
    expected.HoldFilterEnable = 1;
    expected.HoldRange = 30;
    expected.VKEYReportMod = 3;
    expected.CalibrationMatrix = fresh.CalibrationMatrix;
    EXPECT_EQ(0, memcmp(&expected, &next, sizeof(next)));
}

TEST(ServedParams, TheSameBlockChangesNothingAndAMatrixRemovedIsTheIdentityAgain) {
    DevParam served = Read("CalibrationMatrix 1.1,0,0,0,1.1,0\nDirection 2");
    ParamChanges changes;
    DevParam next = served;
    MergeServedParams(next, Read("Direction 2\nCalibrationMatrix 1.1,0,0,0,1.1,0"), changes);
    EXPECT_EQ(0, changes.appliedCount);
    EXPECT_EQ(0, changes.deferredCount);
    EXPECT_EQ(0, memcmp(&served, &next, sizeof(next)));

    MergeServedParams(next, Read("Direction 2"), changes);
    EXPECT_EQ(0, next.CalibrationMatrix.bInForce);
    EXPECT_STREQ("CalibrationMatrix 1.1,0,0,0,1.1,0 -> 1,0,0,0,1,0", changes.applied);
}

}  // namespace
