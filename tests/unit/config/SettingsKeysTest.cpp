// The key table against the daemon: its defaults are the ones the daemon
// starts with, and its widths and rules store a value as the daemon's
// readers do, so the checker's listing and ranges speak of the real fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ParamDefaults.h"
#include "base/DebugLog.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "config/DeviceBlocks.h"
#include "config/GlobalSection.h"
#include "config/GlobalSettings.h"
#include "config/SettingsKeys.h"
#include "device/DeviceRules.h"

namespace {

// Defining this constant calls fakeroot::Root() during static initialisation, before any test body
// runs. The platform reads MIRVAK_ROOT once, so a root made later would not be seen. The value
// itself is not used.
[[maybe_unused]] const std::string& kUnitRoot = fakeroot::Root();

// Returns 1 with a result of 0, which tells the caller that the command was dealt with and
// succeeded, without running it.
int SwallowShell(const char*, int* result) {
    *result = 0;
    return 1;
}

class SettingsKeysTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetShellHandler(SwallowShell); }
    // The shell handler and the two debug switches are global to the process, and tests here
    // overwrite them. Putting them back keeps one test's values from reaching the next.
    void TearDown() override {
        plat::SetShellHandler(nullptr);
        DebugEnableBits = 1;
        ShowDebugPosition = 1;
    }
};

TEST_F(SettingsKeysTest, DeviceDefaultsAreTheTables) {
    const DevParam expected = DefaultDevParam();
    for (uint8_t calib : {0, 1}) {
        DevParam param;
        // The fill makes a field that SetDevParamDefaults forgets stand out: an untouched int32_t
        // reads 0x5a5a5a5a, where zeroed memory could pass for a default of 0.
        memset(&param, 0x5a, sizeof(param));
        SetDevParamDefaults(param, calib);
        EXPECT_EQ(param.SendRawPoints, calib);
        for (const SettingsKey& key : AllSettingsKeys()) {
            // The default of SendRawPoints follows the calib argument, so it has no single table
            // value and is checked on its own above.
            if (key.record != RECORD_DEVPARAM || strcmp(key.name, "SendRawPoints") == 0)
                continue;
            EXPECT_EQ(LoadSettingsValue(key, &param), key.defaultValue) << key.name;
            // The hand-written defaults in ParamDefaults.h are held to the table too, since other
            // tests build their expected records from them.
            EXPECT_EQ(LoadSettingsValue(key, &expected), key.defaultValue) << key.name;
        }
        for (int32_t code : param.VKeyTable)
            EXPECT_EQ(code, SettingsKeyNamed("VKEY_")->defaultValue);
    }
}

TEST_F(SettingsKeysTest, GlobalDefaultsAreTheTables) {
    GlobalSettings settings;
    memset(&settings, 0x5a, sizeof(settings));
    // These two live outside the GlobalSettings record, so the fill above misses them. Odd values
    // show that LoadDefaultSettings really sets them.
    DebugEnableBits = 0x1234;
    ShowDebugPosition = 9;
    LoadDefaultSettings(settings);
    for (const SettingsKey& key : AllSettingsKeys()) {
        if (key.record == RECORD_GLOBALS) {
            EXPECT_EQ(LoadSettingsValue(key, &settings), key.defaultValue) << key.name;
        }
    }
    EXPECT_EQ(DebugEnableBits, static_cast<uint32_t>(SettingsKeyNamed("DebugEnableBits")->defaultValue));
    EXPECT_EQ(ShowDebugPosition, SettingsKeyNamed("ShowDebugPosition")->defaultValue);
    EXPECT_STREQ(settings.UinputPath, SettingsKeyNamed("UinputPath")->defaultText);
    // One key stands for a whole array here, so every slot has to start with the same text.
    for (const auto& path : settings.CustomSerialPath)
        EXPECT_STREQ(path, SettingsKeyNamed("SerialPath")->defaultText);
    for (const auto& pid : settings.DevPID)
        EXPECT_STREQ(pid, SettingsKeyNamed("DevPID")->defaultText);
    EXPECT_STREQ(settings.AccessGroup, "");
}

// Every default is a value the table itself accepts (-1 is "leave as is").
TEST_F(SettingsKeysTest, DefaultsAreAccepted) {
    for (const SettingsKey& key : AllSettingsKeys()) {
        if (key.kind == KIND_DECIMAL && key.defaultValue != -1) {
            EXPECT_TRUE(SettingsValueAccepted(key, key.defaultValue)) << key.name;
        }
    }
}

// The table's store and the daemon's block reader keep the same bits.
TEST_F(SettingsKeysTest, BlockKeysStoreAsTheDaemonReads) {
    for (const SettingsKey& key : AllSettingsKeys()) {
        if (key.record != RECORD_DEVPARAM)
            continue;
        // The larger values show up differences in field width: cut to one byte, 300 becomes 44,
        // and cut to two bytes, 70000 becomes 4464. The -5 does the same for signs.
        for (int32_t value : {0, 1, 2, 7, 256, 300, 65536, 70000, -5}) {
            DevParam daemon = DefaultDevParam();
            DevParam table = DefaultDevParam();
            std::string word = std::to_string(value);
            int known = ApplyDeviceKey(daemon, key.name, word.c_str());
            // A key of this kind must be refused by the block reader, which answers 0, so there is
            // no stored value to compare.
            if (key.effect == EFFECT_WRITTEN) {
                EXPECT_EQ(known, 0) << key.name << " is never read back";
                continue;
            }
            EXPECT_EQ(known, 1) << key.name;
            StoreSettingsValue(key, &table, value);
            // Comparing whole records also catches a store that is too wide or at the wrong offset
            // and so changes a neighbouring field.
            EXPECT_EQ(memcmp(&daemon, &table, sizeof(daemon)), 0) << key.name << " " << value;
        }
    }
}

TEST_F(SettingsKeysTest, GlobalKeysStoreAsTheDaemonReads) {
    for (const SettingsKey& key : AllSettingsKeys()) {
        if (key.record != RECORD_GLOBALS)
            continue;
        for (int32_t value : {0, 1, 2, 300, -2}) {
            GlobalSettings daemon;
            LoadDefaultSettings(daemon);
            // Copied after the defaults are loaded, so both records start out equal and differ
            // only by how the value is stored.
            GlobalSettings table = daemon;
            std::string text = "[MirvakA.ini] DebugEnableBits 1 " + std::string(key.name) + " " +
                               std::to_string(value) + " [String] [EndOfFile]";
            // The stream reads straight from the string's buffer, so text must stay alive and
            // unchanged until fclose.
            FILE* file = fmemopen(&text[0], text.size(), "r");
            ASSERT_NE(file, nullptr);
            ReadGlobalSection(file, daemon);
            fclose(file);
            StoreSettingsValue(key, &table, value);
            EXPECT_EQ(LoadSettingsValue(key, &daemon), LoadSettingsValue(key, &table))
                << key.name << " " << value;
        }
    }
}

// The text part's keys are found as the daemon matches them.
TEST_F(SettingsKeysTest, TextKeysMatchAsTheDaemonMatches) {
    // SerialPath and DevPID are found inside a longer word, while UinputPath has to match to its
    // end. Case counts for SerialPath.
    struct Match {
        const char* word;
        const char* key;  // nullptr: no key
    } matches[] = {
        {"SerialPath", "SerialPath"},   {"MySerialPath2", "SerialPath"},
        {"UinputPath", "UinputPath"},   {"UinputPath2", nullptr},
        {"DevPID", "DevPID"},           {"OldDevPID", "DevPID"},
        {"AccessGroup", "AccessGroup"}, {"serialpath", nullptr},
    };
    for (const Match& match : matches) {
        const SettingsKey* key = FindSettingsKey(SECTION_STRING, match.word);
        // EXPECT_STREQ accepts null pointers and treats two of them as equal, so a word without a
        // key needs no branch of its own.
        EXPECT_STREQ(key ? key->name : nullptr, match.key) << match.word;
    }
    EXPECT_STREQ(FindSettingsKey(SECTION_BLOCK, "VKEY_7")->name, "VKEY_");
    // The lookup stays within the section asked for: BaudRate belongs to the head of the file, not
    // to a device block.
    EXPECT_EQ(FindSettingsKey(SECTION_BLOCK, "BaudRate"), nullptr);
}

}  // namespace
