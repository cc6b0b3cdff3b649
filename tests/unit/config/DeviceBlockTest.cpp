// The device block as text: the writer's exact bytes, the reader's rules and
// the choice of a device's block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "ParamDefaults.h"
#include "common/LogCapture.h"
#include "config/DeviceBlocks.h"

namespace {

DevParam Defaults() {
    return DefaultDevParam();
}

// What follows the address line in a block with default settings. The uneven tabs, and the blanks
// after NoDeviceCheck, are part of the expected bytes. There is no newline after [EndOfDevice];
// whatever follows the block brings its own.
const char kDefaultBody[] =
    "SupportPoints\t\t\t10\n"
    "SendRawPoints\t\t\t0\n"
    "Direction\t\t\t0\n"
    "Orientation\t\t\t0\n"
    "EdgeCompensate\t\t\t0\n"
    "\tEdgeLeft\t\t\t100\n"
    "\tEdgeRight\t\t\t100\n"
    "\tEdgeTop\t\t\t\t100\n"
    "\tEdgeBottom\t\t\t100\n"
    "HoldFilterEnable\t\t0\n"
    "\tHoldRange\t\t\t20\n"
    "SplitRectMode\t\t\t0\n"
    "\tCustomRectLeft\t\t\t0\n"
    "\tCustomRectRight\t\t\t4095\n"
    "\tCustomRectTop\t\t\t0\n"
    "\tCustomRectBottom\t\t4095\n"
    "NoDeviceCheck              0\n"
    "VKEYEnable\t\t0\n"
    "\tVKEYReportMod\t\t1\n"
    "\tVKEY_0\t\t\t0\n"
    "[EndOfDevice]";

// The last argument is the number of devices allowed. With 1 the address is left out and the key
// stands alone; with 2 it follows the key after two tabs.
TEST(DeviceBlockWriter, WritesTheLayoutByteForByte) {
    EXPECT_EQ(BlockText(Defaults(), 0, "usb-1", 1),
              std::string("\n[Device_No.0]\nPhysical_Address\n") + kDefaultBody);
    EXPECT_EQ(BlockText(Defaults(), 3, "usb-1", 2),
              std::string("\n[Device_No.3]\nPhysical_Address\t\tusb-1\n") + kDefaultBody);
}

// The fields set here differ from their defaults, so a line that the writer drops or the reader
// skips shows up as a default value in the comparison.
TEST(DeviceBlockWriter, WhatItWritesReadsBack) {
    DevParam written = Defaults();
    written.SupportPoints = 5;
    written.Direction = 6;
    written.Orientation = 3;
    written.EdgeCompensate = 1;
    written.EdgeTop = 90;
    written.HoldFilterEnable = 1;
    written.SplitRectMode = 9;
    written.CustomRectLeft = 7;
    written.VKEYEnable = 1;
    written.VKEYReportMod = 4;
    // Both forms of the address line are read back, the bare key (1) and the key with usb-7 (2).
    for (int maxDevices : {1, 2}) {
        // The block text begins with a newline but ends without one, so the end marker needs its
        // own in front.
        std::string text = "[MirvakA.ini]\n" + BlockText(written, 2, "usb-7", maxDevices) + "\n[EndOfFile]";
        DevParam read = Defaults();
        ASSERT_EQ(ReadDeviceBlock(text.data(), text.size(), 2, read), 1);
        EXPECT_EQ(read.SupportPoints, 5);
        EXPECT_EQ(read.Direction, 6);
        EXPECT_EQ(read.Orientation, 3);
        EXPECT_EQ(read.EdgeCompensate, 1);
        EXPECT_EQ(read.EdgeTop, 90);
        EXPECT_EQ(read.HoldFilterEnable, 1);
        EXPECT_EQ(read.SplitRectMode, 9);
        EXPECT_EQ(read.CustomRectLeft, 7);
        EXPECT_EQ(read.VKEYEnable, 1);
        EXPECT_EQ(read.VKEYReportMod, 4);
        // The written line VKEY_0 0 stores code 0, which is not the same as the -1 of a slot that
        // no line names.
        EXPECT_EQ(read.VKeyTable[0], 0);  // the template line
    }
}

// Words in the file are split at white space, so a blank or a line break inside an address would
// be read as further keys or even as an end marker. Both become an underscore, and an empty
// address becomes the word NULL, so that the key still has a value.
TEST(DeviceBlockWriter, AddressTokenKeepsTheFileParsable) {
    char token[kPortPathMax];
    AddressToken("usb-0000:00:14.0-1/input0", token);
    EXPECT_STREQ(token, "usb-0000:00:14.0-1/input0");
    AddressToken("evil\n[EndOfFile] x", token);
    EXPECT_STREQ(token, "evil_[EndOfFile]_x");
    AddressToken("", token);
    EXPECT_STREQ(token, "NULL");
    // A stable serial name is kept whole.
    const std::string byId = "/dev/serial/by-id/usb-" + std::string(90, 'a') + "-if00-port0";
    // The name has 22 + 90 + 11 = 123 characters and must come back uncut, since blocks are
    // matched by the whole address.
    AddressToken(byId.c_str(), token);
    EXPECT_EQ(std::string(token), byId);
    // The token buffer holds kPortPathMax characters including the terminating null, so one fewer
    // is left of a name that is too long.
    AddressToken(std::string(300, 'a').c_str(), token);
    EXPECT_EQ(std::string(token), std::string(kPortPathMax - 1, 'a'));
}

// A block 0 with body between its address line and its end.
DevParam ReadBody(const std::string& body) {
    // The bare Physical_Address in front of body also covers the case that the first key of body
    // must not be taken for the address.
    std::string text = "[MirvakA.ini]\nDeviceNums 1\n[String]\n\n[Device_No.0]\nPhysical_Address\n" + body +
                       "\n[EndOfDevice]\n[EndOfFile]";
    DevParam param = Defaults();
    // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(ReadDeviceBlock(text.data(), text.size(), 0, param), 1);
    return param;
}

// One body and the check of the record it gives. The check gets the record after the defaults were
// overlaid with the body, so it can also ask for values that must not have changed.
struct ReadCase {
    const char* name;
    const char* body;
    std::function<void(const DevParam&)> check;
};

// ReadBody starts from fresh defaults for each case, so no case depends on the one before it.
// Several cases end with an ordinary key, which shows that the reader was still in step after the
// odd line.
TEST(DeviceBlockReader, AppliesEachKeyByItsRule) {
    const ReadCase cases[] = {
        {"flags above one become one", "RightClickEnable 5\nEdgeCompensate 3\nVKEYEnable 7",
         [](const DevParam& p) {
             // The switches hold 0 or 1: the 5, 3 and 7 of the body all end up as 1.
             EXPECT_EQ(p.RightClickEnable, 1);
             EXPECT_EQ(p.EdgeCompensate, 1);
             EXPECT_EQ(p.VKEYEnable, 1);
         }},
        {"minus one and non-numbers keep the default",
         "ReportMode -1\nEdgeLeft abc\nEdgeTop 12x\nHoldRange 0x10",
         [](const DevParam& p) {
             // The default here is 1. A value of -1 counts as no value, so it cannot be used to
             // set a field.
             EXPECT_EQ(p.ReportMode, 1);
             EXPECT_EQ(p.EdgeLeft, 100);
             // A word has to be a number as a whole: 12x does not give 12, and 0x10 gives neither
             // 0 nor 16.
             EXPECT_EQ(p.EdgeTop, 100);
             EXPECT_EQ(p.HoldRange, 20);
         }},
        {"values are cut to the field's width", "SupportPoints 300\nEventType 258\nResolX 1920",
         [](const DevParam& p) {
             // An 8-bit field keeps the low byte: 300 - 256 = 44 and 258 - 256 = 2. ResolX is
             // wider and takes 1920 unchanged.
             EXPECT_EQ(p.SupportPoints, 44);
             EXPECT_EQ(p.EventType, 2);
             EXPECT_EQ(p.ResolX, 1920);
         }},
        {"a switch cut to its width first: only what is left counts", "VKEYEnable 256\nEdgeCompensate 65536",
         [](const DevParam& p) {
             // The cut comes before the test for zero. 256 has a low byte of 0, so the switch is
             // off although the number in the file is not 0.
             EXPECT_EQ(p.VKEYEnable, 0);
             EXPECT_EQ(p.EdgeCompensate, 0);
         }},
        {"a report modulus below one is one", "VKEYReportMod 0",
         [](const DevParam& p) { EXPECT_EQ(p.VKEYReportMod, 1); }},
        {"written-only keys and unknown keys are passed over",
         "SendRawPoints 1\nNoDeviceCheck 1\nColour blue\nDirection 4",
         [](const DevParam& p) {
             // The writer puts these two keys into the block, but the reader leaves their fields
             // at the default. The Direction line after the unknown key is still applied.
             EXPECT_EQ(p.SendRawPoints, 0);
             EXPECT_EQ(p.NoDeviceCheck, 0);
             EXPECT_EQ(p.Direction, 4);
         }},
        {"virtual keys count only after the report modulus",
         "VKEY_1 HOME\nVKEYReportMod 2\nVKEY_3 BACK\nVKEY_4 MENU\nVKEY_5 SEARCH\nSupportPoints 3",
         [](const DevParam& p) {
             // VKEY_1 stands in front of VKEYReportMod and is ignored, so its slot keeps the -1
             // that marks an unset key.
             EXPECT_EQ(p.VKeyTable[1], -1);
             // Key names are turned into the Linux input key codes: BACK is 158, MENU 139, SEARCH
             // 217 and HOME 102.
             EXPECT_EQ(p.VKeyTable[3], 158);
             EXPECT_EQ(p.VKeyTable[4], 139);
             EXPECT_EQ(p.VKeyTable[5], 217);
             EXPECT_EQ(p.SupportPoints, 10);  // numeric keys after it are ignored
         }},
        {"hexadecimal and decimal codes", "VKEYReportMod 1\nVKEY_2 0x1c\nVKEY_6 28\nVKEY_7 back\nVKEY_8 zz",
         [](const DevParam& p) {
             // 0x1c is 16 + 12 = 28, the same code that VKEY_6 gives in decimal.
             EXPECT_EQ(p.VKeyTable[2], 28);
             EXPECT_EQ(p.VKeyTable[6], 28);
             // Key names are matched with their case, so back is as unknown as zz, and both slots
             // stay unset.
             EXPECT_EQ(p.VKeyTable[7], -1);
             EXPECT_EQ(p.VKeyTable[8], -1);
         }},
        {"an index outside the table is ignored", "VKEYReportMod 1\nVKEY_12 HOME\nVKEY_10 HOME\nVKEY_ 102",
         [](const DevParam& p) {
             // Indexes 12 and 10 are read as whole numbers and lie outside the table. If the first
             // digit alone counted, as it does in a block header, HOME would land in slot 1.
             EXPECT_EQ(p.VKeyTable[1], -1);
             // With no digits after the underscore the index is 0.
             EXPECT_EQ(p.VKeyTable[0], 102);
         }},
        {"no calibration matrix: the identity, not in force", "Direction 4",
         [](const DevParam& p) { EXPECT_EQ(p.CalibrationMatrix.bInForce, 0); }},
        {"a calibration matrix counts in front of the report modulus; a refused one keeps it",
         "CalibrationMatrix 0.9,0,0.05,0,0.9,0.05\nVKEYReportMod 1\nCalibrationMatrix 1,2,0,0.5,1,0",
         [](const DevParam& p) {
             // The second matrix has the determinant 1*1 - 2*0.5 = 0 and is refused. The first one
             // stays in force with its values, so a refused line does not clear an accepted one.
             EXPECT_EQ(p.CalibrationMatrix.bInForce, 1);
             EXPECT_EQ(p.CalibrationMatrix.value[0], 0.9);
             EXPECT_EQ(p.CalibrationMatrix.value[5], 0.05);
         }},
        {"a calibration matrix counts after the report modulus, between the key lines",
         "VKEYReportMod 1\nVKEY_0 HOME\nCalibrationMatrix 1.1,0,0,0,1.1,0\nVKEY_1 BACK",
         [](const DevParam& p) {
             // The matrix line does not end the list of virtual keys: VKEY_1 behind it is still
             // stored.
             EXPECT_EQ(p.CalibrationMatrix.bInForce, 1);
             EXPECT_EQ(p.CalibrationMatrix.value[0], 1.1);
             EXPECT_EQ(p.VKeyTable[0], 102);
             EXPECT_EQ(p.VKeyTable[1], 158);
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(ReadBody(c.body));
    }
}

// If the reader took the word after a bare Physical_Address for its value, SupportPoints would be
// swallowed and the pairs after it would be out of step. The third text has no address line at all
// and must read the same.
TEST(DeviceBlockReader, AddressLineWithAndWithoutValue) {
    const char* texts[] = {
        "[MirvakA.ini]\n[Device_No.0]\nPhysical_Address\nSupportPoints 5\nDirection 2\n[EndOfDevice]",
        ("[MirvakA.ini]\n[Device_No.0]\nPhysical_Address\t\tusb-1.2/input0\nSupportPoints 5\nDirection 2\n"
         "[EndOfDevice]"),
        "[MirvakA.ini]\n[Device_No.0]\nSupportPoints 5\nDirection 2\n[EndOfDevice]",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        DevParam p = Defaults();
        // The record is checked only after a 1, which says that the block was found.
        ASSERT_EQ(ReadDeviceBlock(text, strlen(text), 0, p), 1);
        EXPECT_EQ(p.SupportPoints, 5);
        EXPECT_EQ(p.Direction, 2);
    }
}

// Blocks are found by the number in their header and not by their position. A number that no
// header carries gives 0 and leaves the caller's record as it was.
TEST(DeviceBlockReader, ReadsOnlyTheBlockWithItsNumber) {
    const std::string text =
        "[MirvakA.ini]\n[Device_No.0]\nPhysical_Address a\nSupportPoints 3\n[EndOfDevice]\n"
        "[Device_No.1]\nPhysical_Address b\nSupportPoints 4\n[EndOfDevice]\n[EndOfFile]";
    DevParam p = Defaults();
    ASSERT_EQ(ReadDeviceBlock(text.data(), text.size(), 1, p), 1);
    EXPECT_EQ(p.SupportPoints, 4);

    // A record of its own, because p already holds the 4 of block 1 and could not show that
    // nothing was written.
    DevParam untouched = Defaults();
    EXPECT_EQ(ReadDeviceBlock(text.data(), text.size(), 5, untouched), 0);
    EXPECT_EQ(untouched.SupportPoints, 10);
}

// The reader accepts a block that is cut off and returns 1 with the pairs it got, whereas
// SetBlockCalibration refuses such a block with -1. Here Direction has no value any more and keeps
// its default.
TEST(DeviceBlockReader, BlockWithoutEndStopsAtTheEndOfTheText) {
    const std::string text = "[MirvakA.ini]\n[Device_No.0]\nPhysical_Address\nSupportPoints 6\nDirection";
    DevParam p = Defaults();
    ASSERT_EQ(ReadDeviceBlock(text.data(), text.size(), 0, p), 1);
    EXPECT_EQ(p.SupportPoints, 6);
    EXPECT_EQ(p.Direction, 0);
}

// The last line for an index wins, and the log entry carries the index, the old code and the new
// one. An index outside the table, 11 here, is ignored but also named in the log.
TEST(DeviceBlockReader, RepeatedVirtualKeyReplacesAndIsLogged) {
    // Must exist before ReadBody runs, because the entries are written during the read.
    LogCapture log;
    DevParam p = ReadBody("VKEYReportMod 1\nVKEY_2 BACK\nVKEY_2 HOME\nVKEY_11 BACK");
    EXPECT_EQ(p.VKeyTable[2], 102);
    EXPECT_TRUE(
        LogCapture::Has("Repeat VKEY index [2]. Original system KEY Code [158] was replaced by [102]"));
    EXPECT_TRUE(LogCapture::Has("Controller KEY Code [2] => System KEY Code [102]"));
    EXPECT_TRUE(LogCapture::Has("VKEY_11"));
}

// One text, the address looked for and the expected choice. The kind says how the caller has to go
// on: use a block, add the address to one, or insert a new one.
struct ChoiceCase {
    const char* name;
    std::string text;
    const char* address;
    BlockChoiceKind kind;
    // Compared for BLOCK_MATCH and BLOCK_ATTACH; the -1 in the other rows marks that no block
    // number is expected.
    int figure;
    const char* textAtOffset;  // what the text holds from the offset on (ATTACH, INSERT)
};

// Blocks are tried in the order of the text, and one without an address counts as fitting. That is
// why the unclaimed block 0 is taken although block 1 carries the very address. A block with
// another address is passed over.
TEST(DeviceBlockChoice, PicksTheFirstFittingBlock) {
    const std::string head = "[MirvakA.ini]\nDeviceNums 2\n[String]\n";
    const std::string claimedA =
        "\n[Device_No.0]\nPhysical_Address\t\tusb-A\nSupportPoints 10\n[EndOfDevice]";
    const std::string claimedB =
        "\n[Device_No.1]\nPhysical_Address\t\tusb-B\nSupportPoints 10\n[EndOfDevice]";
    // The address key has no value here, which makes the block free for a device to attach to.
    const std::string unclaimed0 = "\n[Device_No.0]\nPhysical_Address\nSupportPoints 10\n[EndOfDevice]";
    const std::string end = "\n[EndOfFile]";
    // Two serial names that differ only after their 63rd character.
    const std::string longA = "/dev/serial/by-id/usb-Maker_Touch_Controller_0123456789ABCDEF-if00-port0";
    // The names have 72 characters and differ in the 66th alone, the last digit of if00 and if01.
    const std::string longB = "/dev/serial/by-id/usb-Maker_Touch_Controller_0123456789ABCDEF-if01-port0";
    // Ends in the "-i" of "-if00", so it is the beginning of longB as well as of longA. Only an
    // address stored with exactly this length gets the prefix rule; with 62 characters it is a
    // different address.
    const std::string cutA = longA.substr(0, 63);
    auto Claimed = [](int number, const std::string& address) {
        return "\n[Device_No." + std::to_string(number) + "]\nPhysical_Address\t\t" + address +
               "\nSupportPoints 10\n[EndOfDevice]";
    };
    const ChoiceCase cases[] = {
        {"own address", head + claimedA + claimedB + end, "usb-B", BLOCK_MATCH, 1, nullptr},
        {"unclaimed block wins over a later match", head + unclaimed0 + claimedB + end, "usb-B", BLOCK_ATTACH,
         0, "\nSupportPoints 10"},
        {"no fit: insert in front of the end marker", head + claimedA + claimedB + end, "usb-C", BLOCK_INSERT,
         -1, "\n[EndOfFile]"},
        {"a two-digit header counts by its first digit",
         head + "\n[Device_No.12]\nPhysical_Address usb-C\nSupportPoints 1\n[EndOfDevice]" + end, "usb-C",
         BLOCK_MATCH, 1, nullptr},
        {"a header without a digit is no block",
         head + "\n[Device_No.x]\nPhysical_Address usb-C\nSupportPoints 1\n[EndOfDevice]" + end, "usb-C",
         BLOCK_INSERT, -1, "\n[EndOfFile]"},
        {"no end marker: nothing chosen", head + claimedA, "usb-C", BLOCK_NONE, -1, nullptr},
        // Stable serial names are matched whole; a block that an earlier
        // daemon wrote with the first 63 characters of one still belongs to it.
        {"a long address matches whole", head + Claimed(1, longB) + Claimed(2, longA) + end, longA.c_str(),
         BLOCK_MATCH, 2, nullptr},
        {"the first 63 characters of it, as earlier daemons stored it",
         head + Claimed(1, longB) + Claimed(3, cutA) + end, longA.c_str(), BLOCK_MATCH, 3, nullptr},
        {"fewer than 63 of them are another address", head + Claimed(3, longA.substr(0, 62)) + end,
         longA.c_str(), BLOCK_INSERT, -1, "\n[EndOfFile]"},
        {"a 63-character address matches only itself", head + Claimed(3, cutA + "x") + Claimed(4, cutA) + end,
         cutA.c_str(), BLOCK_MATCH, 4, nullptr},
    };
    // A header counts by its first digit, so [Device_No.12] is block 1, and a header without a
    // digit is passed over. Without an [EndOfFile] there is no place to insert a block, and the
    // choice is BLOCK_NONE.
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockChoice choice = ChooseDeviceBlock(c.text.data(), c.text.size(), c.address);
        EXPECT_EQ(choice.kind, c.kind);
        if (c.kind == BLOCK_MATCH || c.kind == BLOCK_ATTACH) {
            EXPECT_EQ(choice.figure, c.figure);
        }
        if (c.textAtOffset) {
            // For BLOCK_ATTACH the offset is the spot right behind the bare address key, where the
            // address can be put. For BLOCK_INSERT it is the newline in front of [EndOfFile], so
            // that a new block, which starts with a newline itself, fits in there.
            EXPECT_EQ(c.text.substr(choice.offset, strlen(c.textAtOffset)), c.textAtOffset);
        }
    }
}

// The number of a new block is the lowest gap, so 0 and 2 give 1. [Device_No.12] takes up number
// 1, which makes 2 the next one after 0. Numbers have one digit, so ten blocks leave none and the
// answer is -1.
TEST(DeviceBlockChoice, LowestFreeNumber) {
    const struct {
        std::string headers;
        int expected;
    } cases[] = {
        {"", 0},
        {"[Device_No.0] [Device_No.1]", 2},
        {"[Device_No.0] [Device_No.2]", 1},
        {"[Device_No.1] [Device_No.12]", 0},
        {"[Device_No.0] [Device_No.12]", 2},
        {"[Device_No.0] [Device_No.1] [Device_No.2] [Device_No.3] [Device_No.4] [Device_No.5] [Device_No.6] "
         "[Device_No.7] [Device_No.8] [Device_No.9]",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        // The headers stand in one line with blanks between them, as line breaks carry no meaning
        // here.
        std::string text = "[MirvakA.ini] " + c.headers + " [EndOfFile]";
        EXPECT_EQ(LowestFreeBlockNumber(text.data(), text.size()), c.expected);
    }
}

// A port path buffer holds kPortPathMax - 1 characters and the null. A word may keep one character
// more, so a path that would not fit can still be told from one that just does.
TEST(DeviceBlockWords, LongWordsKeepOneCharacterMoreThanAPortPath) {
    std::string text = "  " + std::string(300, 'k') + "\t\nnext";
    size_t pos = 0;
    size_t start = 0;
    char word[kWordSize];
    ASSERT_EQ(NextTextWord(text.data(), text.size(), pos, word, &start), 1);
    // The offset of the word's first character in the text, behind the two leading blanks.
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(std::string(word), std::string(kPortPathMax, 'k'));
    // The rest of the long word was skipped by the call before; otherwise this one would return
    // more k characters.
    ASSERT_EQ(NextTextWord(text.data(), text.size(), pos, word, &start), 1);
    EXPECT_STREQ(word, "next");
    // 0 at the end of the text; 1 above stood for a word.
    EXPECT_EQ(NextTextWord(text.data(), text.size(), pos, word, &start), 0);
}

}  // namespace
