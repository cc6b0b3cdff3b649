// Settings files and what "mirvakctl check" must say about them: the exact
// message lines (without the leading file name) and the exit status. The
// unit tier runs them through the subcommand in process, the daemon tier
// through the real binary.
#pragma once

#include <string>
#include <vector>

namespace checkcases {

// The global part the daemon writes when it makes the file.
inline std::string Head(const std::string& extra = "") {
    return "[MirvakA.ini]\n"         // 1
           "DebugEnableBits\t\t1\n"  // 2
           "ShowDebugPosition\t1\n"  // 3
           "DeviceNums\t\t1\n"       // 4
           "BaudRate\t\t0\n" +       // 5
           extra +                   // 6...
           "[String]\n"
           "SerialPath\t\tdefault\n";
}

// A block as the daemon writes it; body goes in front of VKEYReportMod.
inline std::string Block(int number, const std::string& address = "", const std::string& body = "",
                         const std::string& keys = "") {
    return "\n[Device_No." + std::to_string(number) + "]\n" +
           (address.empty() ? "Physical_Address\n" : "Physical_Address\t\t" + address + "\n") +
           "SupportPoints\t\t\t10\n"
           "SendRawPoints\t\t\t0\n"
           "Direction\t\t\t0\n"
           "Orientation\t\t\t0\n" +
           body +
           "\tVKEYReportMod\t\t1\n"
           "\tVKEY_0\t\t\t0\n" +
           keys + "[EndOfDevice]";
}

// Block() ends without a line break, so the marker brings its own. After Head(), or other text
// that ends in a break, this leaves one blank line, which changes no reported line number because
// nothing is counted behind it. The pointer has to be added to a std::string, as in Head() + kEnd;
// two plain literals cannot be joined with +. A case that checks the missing marker leaves kEnd
// out.
inline const char* kEnd = "\n[EndOfFile]";

// A stable serial name of length characters.
inline std::string LongPath(size_t length) {
    // The prefix is 43 characters long, and length must not be smaller: the subtraction below is
    // unsigned and would wrap to a huge count, for which std::string throws. The callers pass 100,
    // 256 and 300.
    const std::string head = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:";
    // LongPath(100) is the prefix and 57 sevens. LongPath(256) is one character over the limit of
    // 255 that the messages name, so it checks the edge itself, and 300 lies well beyond it.
    // Messages about such a path quote its first 48 characters, which are the prefix and five
    // sevens; the expected lines take them with substr(0, 48) from the same call, so a change to
    // the prefix carries over to them.
    return head + std::string(length - head.size(), '7');
}

// The members are filled by position in the table below, so a new one belongs at the end, or every
// entry has to change with it. An entry holds its own strings and refers to no file on disk;
// whoever runs it has to provide the text as a settings file first.
struct Case {
    const char* name;
    // The text is kept byte for byte, because line breaks, carriage returns and a byte-order mark
    // are part of what is checked. It is a std::string since most entries join it from Head(),
    // Block() and kEnd when the table is built.
    std::string text;
    std::vector<std::string> messages;  // "LINE: error: ..." in output order, then the summary
    // The status follows from the summary: 0 without any message, 1 with warnings only, and 2 as
    // soon as there is one error, however many warnings come with it. An entry whose summary
    // changes from "0 errors, 1 warning" to "1 error, 0 warnings" therefore needs 2 here as well.
    int status;
};

// To work out a line number, add up the inserted lines. Two lines in extra move the block header
// from 9 to 11, and the first body line from 15 to 17, where EdgeCompensat is reported. A body
// line also moves everything behind it: with VKEY_1 HOME on 15, VKEYReportMod is on 16, VKEY_0 on
// 17 and the first line of keys on 18. Changing the number of lines in Head() or Block() shifts
// the expected numbers of many entries. Entries that need a broken marker, order or header write
// that part by hand, as the helpers produce well-formed text.
inline std::vector<Case> Cases() {
    // In a file of Head() + Block(0) the block header is on line 9 and its
    // VKEYReportMod on line 15; each extra line of Head() moves them down.
    return {
        {"generated file is clean", Head() + Block(0) + kEnd, {"0 errors, 0 warnings"}, 0},
        {"two blocks with addresses are clean",
         Head() + Block(0, "usb-1.2") + Block(1, "usb-1.3") + kEnd,
         {"0 errors, 0 warnings"},
         0},
        {"unknown keys warn with the nearest key",
         Head("BaudRat 9600\nFooBar 1\n") + Block(0, "", "EdgeCompensat 1\n") + kEnd,
         {"6: warning: unknown key 'BaudRat' is ignored (did you mean 'BaudRate'?)",
          "7: warning: unknown key 'FooBar' is ignored",
          "17: warning: unknown key 'EdgeCompensat' is ignored (did you mean 'EdgeCompensate'?)",
          "0 errors, 3 warnings"},
         1},
        {"keys without effect warn",
         Head("EngineParam 5\nDebugEnableBits ff\n") + Block(0, "", "ReportMode 2\nSupportPoints -1\n") +
             kEnd,
         {"6: warning: EngineParam is read but changes nothing",
          "7: warning: DebugEnableBits counts only as the first pair; this one changes nothing",
          "17: warning: ReportMode is read but changes nothing",
          "18: warning: SupportPoints value -1 changes nothing; the default 10 stays",
          "0 errors, 4 warnings"},
         1},
        {"a key of another section warns",
         Head("UinputPath /dev/x\n") + Block(0, "", "BaudRate 9600\nPhysical_Address usb-3\n") + kEnd,
         {"6: warning: UinputPath belongs to the text part (after [String]); here it is ignored",
          "16: warning: BaudRate belongs to the integer part (before [String]); here it is ignored",
          "17: warning: Physical_Address belongs on the first line of the block; here it is ignored",
          "0 errors, 3 warnings"},
         1},
        {"values the daemon does not accept",
         Head("ScanInterface 4\nShiftByteBothEnd 2\n") + Block(0, "", "EventType 3\nSplitRectMode 10\n") +
             kEnd,
         {"6: error: ScanInterface value 4 is out of range (0 to 3)",
          "7: error: ShiftByteBothEnd value 2 is out of range (0 to 1)",
          "17: error: EventType value 3 is not one the daemon accepts (0, 1, 2, 4)",
          "18: error: SplitRectMode value 10 is out of range (0 to 9)", "4 errors, 0 warnings"},
         2},
        {"baud rate outside the list",
         Head("BaudRate 9601\n") + kEnd,
         {"6: error: BaudRate value 9601 is not one the daemon accepts (0, 9600, 19200, 57600, 115200)",
          "6: warning: BaudRate is given again (first on line 5); this value replaces it",
          "1 error, 1 warning"},
         2},
        {"values that are not whole numbers",
         Head("DeviceNums two\nBaudRate 99999999999\n") + Block(0, "", "Direction 1.5\n") + kEnd,
         {"6: error: DeviceNums value 'two' is not a whole number; the pair is dropped",
          "7: error: BaudRate value '99999999999' is not a whole number; the pair is dropped",
          "17: error: Direction value '1.5' is not a whole number; the pair is dropped",
          "3 errors, 0 warnings"},
         2},
        {"first pair is not DebugEnableBits",
         "[MirvakA.ini]\nBaudRate 9600\nDeviceNums 1\n[String]\n[EndOfFile]",
         {"2: error: the first pair must be DebugEnableBits; the daemon drops 'BaudRate 9600'",
          "1 error, 0 warnings"},
         2},
        {"DebugEnableBits that is not hexadecimal",
         "[MirvakA.ini]\nDebugEnableBits 0xg\n[String]\n[EndOfFile]",
         {"2: error: DebugEnableBits value '0xg' is not a hexadecimal number; the pair is dropped",
          "1 error, 0 warnings"},
         2},
        {"wrong file marker",
         "[Mirvak.ini]\nDebugEnableBits 1\n",
         {"1: error: the first word is '[Mirvak.ini]', not [MirvakA.ini]; the daemon ignores the whole file",
          "1 error, 0 warnings"},
         2},
        {"empty file",
         "",
         {"1: error: the file is empty; the daemon keeps its defaults", "1 error, 0 warnings"},
         2},
        {"missing [String]",
         "[MirvakA.ini]\nDebugEnableBits 1\nDeviceNums 1\n" + Block(0) + kEnd,
         {"5: error: [String] is missing before [Device_No.0]", "1 error, 0 warnings"},
         2},
        {"missing [EndOfFile]",
         Head() + Block(0) + "\n",
         {"17: error: the file ends without [EndOfFile]", "1 error, 0 warnings"},
         2},
        {"file ends in the integer part",
         "[MirvakA.ini]\nDebugEnableBits 1\nDeviceNums\n",
         {"3: error: DeviceNums has no value; the file ends", "3: error: the file ends before [String]",
          "2 errors, 0 warnings"},
         2},
        {"a marker in a value's place",
         "[MirvakA.ini]\nDebugEnableBits 1\nBaudRate\n[String]\nUinputPath\n" + Block(0, "", "", "VKEY_1\n") +
             kEnd,
         {"3: error: BaudRate has no value ([String] stands in its place); the pair is dropped",
          "5: error: UinputPath has no value ([Device_No.0] stands in its place); the pair is dropped",
          "15: error: VKEY_1 has no value ([EndOfDevice] stands in its place); the pair is dropped",
          "3 errors, 0 warnings"},
         2},
        {"block without [EndOfDevice]",
         Head() + "\n[Device_No.0]\nPhysical_Address\nSupportPoints 10\n" + Block(1) + kEnd,
         {"9: error: the block has no [EndOfDevice]", "1 error, 0 warnings"},
         2},
        {"two blocks with one number and one address",
         Head("DeviceNums 2\n") + Block(0, "usb-1") + Block(0, "usb-2") + Block(1, "usb-1") + kEnd,
         {"6: warning: DeviceNums is given again (first on line 4); this value replaces it",
          "19: error: block number 0 is used again (first on line 10); the daemon reads only the first",
          "29: error: address usb-1 is used again (first in the block on line 10)", "2 errors, 1 warning"},
         2},
        {"block headers the daemon cannot read",
         Head() + Block(0) + "\n[Device_No.12]\nPhysical_Address\n[EndOfDevice]" + kEnd,
         {"18: error: block header [Device_No.12] is not [Device_No.0] to [Device_No.9]; the daemon cannot "
          "use "
          "the block",
          "1 error, 0 warnings"},
         2},
        {"block that does not begin with its address",
         Head() + "\n[Device_No.0]\nSupportPoints 10\n[EndOfDevice]" + kEnd,
         {"10: error: the block does not begin with Physical_Address; the daemon misreads the block choice",
          "1 error, 0 warnings"},
         2},
        {"the panel's area: both sides or none, each in range",
         Head() + Block(0, "", "PanelWidthMM 300\n") +
             Block(1, "", "PanelWidthMM 300\nPanelHeightMM 20000\n") +
             Block(2, "", "PanelWidthMM 300\nPanelHeightMM 190\n") + kEnd,
         {"9: warning: PanelWidthMM is set without PanelHeightMM; the size of the devices comes from the "
          "descriptor or the nominal area",
          "26: error: PanelHeightMM value 20000 is out of range (0 to 10000)", "1 error, 1 warning"},
         2},
        {"key lines on the wrong side of VKEYReportMod",
         Head() +
             Block(0, "", "VKEY_1 HOME\n",
                   "EdgeLeft 90\nVKEY_12 BACK\nVKEY_2 FOO\nVKEY_3 900\nVKEY_0 MENU\n") +
             kEnd,
         {"15: warning: VKEY_1 before VKEYReportMod is ignored; key lines count only after it",
          "18: warning: EdgeLeft after VKEYReportMod is ignored; only VKEY_ lines count there",
          "19: error: VKEY_12: the key index must be 0 to 9; the line is ignored",
          "20: error: VKEY_2 value 'FOO' is no key code (BACK, HOME, MENU, SEARCH or a number); the line is "
          "ignored",
          "21: error: VKEY_3 value 900 is out of range (0 to 767)",
          "22: warning: key 0 is mapped again (first on line 17); this code replaces it",
          "3 errors, 3 warnings"},
         2},
        {"product IDs and serial paths",
         Head() + "DevPID 00001\nDevPID zz\nMyDevPID 0020\n" +
             "SerialPath /dev/ttyS0\nSerialPath1 /dev/ttyS1\nSerialPath2 /dev/ttyS2\nSerialPath3 /dev/ttyS3\n"
             "SerialPath4 /dev/ttyS4\nSerialPath5 /dev/ttyS5\n" +
             kEnd,
         {"8: error: DevPID value '00001' has more than 4 characters; the daemon skips it",
          "9: error: DevPID value 'zz' is not a hexadecimal product ID",
          "16: warning: more than 5 serial paths; /dev/ttyS5 is ignored", "2 errors, 1 warning"},
         2},
        {"words outside blocks and after the end",
         Head() + Block(0) + "\nlost 1\n" + Block(1) + "\n[EndOfFile]\nmore\n",
         {"18: warning: 'lost' outside any block is ignored", "18: warning: '1' outside any block is ignored",
          "30: warning: text after [EndOfFile] is ignored", "0 errors, 3 warnings"},
         1},
        {"an unclaimable block with several controllers",
         Head("DeviceNums 3\n") + "\n[Device_No.0]\nPhysical_Address\nOrientation 1\n[EndOfDevice]" +
             Block(1) + kEnd,
         {"6: warning: DeviceNums is given again (first on line 4); this value replaces it",
          "12: warning: the block has no address and Orientation follows, not SupportPoints; with DeviceNums "
          "3 no "
          "controller takes it",
          "0 errors, 2 warnings"},
         1},
        {"one controller and no block 0",
         Head() + Block(1) + kEnd,
         {"9: warning: DeviceNums is 1 and there is no block 0; the controller keeps the defaults",
          "0 errors, 1 warning"},
         1},
        {"the line of a key whose value stands lines later",
         "[MirvakA.ini]\r\nDebugEnableBits\t1\r\n\r\nScanInterface\r\n\r\n\r\n 9 [String] [EndOfFile]",
         {"4: error: ScanInterface value 9 is out of range (0 to 3)", "1 error, 0 warnings"},
         2},
        {"an empty address takes a misspelt first key: said once, with the key and its line",
         Head() +
             "\n[Device_No.0]\nPhysical_Address\nSuportPoints\t\t\t10\nSendRawPoints\t\t\t0\n"
             "Direction\t\t\t0\nOrientation\t\t\t0\n\tVKEYReportMod\t\t1\n\tVKEY_0\t\t\t0\n[EndOfDevice]" +
             Block(1) + kEnd,
         {"11: error: 'SuportPoints' is taken as the address: Physical_Address on line 10 has no value and "
          "'SuportPoints' is no key (did you mean 'SupportPoints'?); the daemon reads the rest of the block "
          "one "
          "word off and uses none of it",
          "1 error, 0 warnings"},
         2},
        {"an address on a line of its own is an address",
         Head() + "\n[Device_No.0]\nPhysical_Address\nusb-1.2\nSupportPoints 10\n[EndOfDevice]" + kEnd,
         {"0 errors, 0 warnings"},
         0},
        {"a byte-order mark in front of the file marker",
         "\xEF\xBB\xBF" + Head() + Block(0) + kEnd,
         {"1: error: the file begins with a byte-order mark (EF BB BF), so its first word is not "
          "[MirvakA.ini]; "
          "the daemon ignores the whole file: save it without one",
          "1 error, 0 warnings"},
         2},
        {"an AccessGroup that names no group",
         Head() + "AccessGroup 1000\nAccessGroup no_such_group\n" + kEnd,
         {"9: warning: AccessGroup is given again (first on line 8); this value replaces it",
          "9: warning: AccessGroup 'no_such_group' names no group on this machine; the daemon keeps the open "
          "modes (event nodes 0666, tool pipes 0622 and 0644)",
          "0 errors, 2 warnings"},
         1},
        {"a word longer than 256 characters keeps its first 256",
         Head(std::string(300, 'K') + " 1\n") + kEnd,
         {"6: warning: unknown key '" + std::string(256, 'K') + "' is ignored", "0 errors, 1 warning"},
         1},
        {"stable serial names of 100 characters are clean",
         Head() + "UinputPath " + LongPath(100) + "\nSerialPath " + LongPath(100) + "\n" +
             Block(0, LongPath(100)) + kEnd,
         {"0 errors, 0 warnings"},
         0},
        {"paths over 255 characters are not used",
         Head() + "UinputPath " + LongPath(300) + "\nSerialPath " + LongPath(256) + "\n" +
             Block(0, LongPath(300)) + kEnd,
         {"8: error: UinputPath value " + LongPath(300).substr(0, 48) +
              "... is longer than 255 characters; the daemon does not use it",
          "9: error: SerialPath value " + LongPath(256).substr(0, 48) +
              "... is longer than 255 characters; the daemon does not use it",
          "12: error: address " + LongPath(300).substr(0, 48) +
              "... is longer than 255 characters; no controller's address matches it",
          "3 errors, 0 warnings"},
         2},
        {"a calibration matrix counts in front of VKEYReportMod and after it",
         Head() + Block(0, "", "CalibrationMatrix\t0.98,0.01,0.02,-0.01,1.02,-0.01\n") +
             Block(1, "usb-2", "", "CalibrationMatrix\t1.1,0,-5e-2,0,1.1,-0.05\n") + kEnd,
         {"0 errors, 0 warnings"},
         0},
        {"a matrix that is not six numbers, too large or degenerate is refused, and a repeat replaces",
         Head() +
             Block(0, "",
                   "CalibrationMatrix 1,0,0,0,1\n"
                   "CalibrationMatrix nan,0,0,0,1,0\n"
                   "CalibrationMatrix 1,2,0,0.5,1,0\n"
                   "CalibrationMatrix 20,0,0,0,1,0\n"
                   "CalibrationMatrix 1,0,0.1,0,1,0\n"
                   "CalibrationMatrix 1,0,0.2,0,1,0\n") +
             kEnd,
         {"15: error: CalibrationMatrix value '1,0,0,0,1' is refused: not six comma-separated decimal "
          "numbers "
          "a,b,c,d,e,f; the line is ignored",
          "16: error: CalibrationMatrix value 'nan,0,0,0,1,0' is refused: not six comma-separated decimal "
          "numbers a,b,c,d,e,f; the line is ignored",
          "17: error: CalibrationMatrix value '1,2,0,0.5,1,0' is refused: degenerate: a*e - b*d is (nearly) "
          "0, "
          "the matrix folds the panel onto a line; the line is ignored",
          "18: error: CalibrationMatrix value '20,0,0,0,1,0' is refused: a coefficient is beyond -16..16; "
          "the "
          "line is ignored",
          "20: warning: CalibrationMatrix is given again (first on line 19); this value replaces it",
          "4 errors, 1 warning"},
         2},
    };
}

}  // namespace checkcases
