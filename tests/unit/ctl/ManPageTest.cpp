// The manual pages against the code: every key of the settings table and
// every option of the daemon's command line is described, and the key list
// names nothing the table does not know.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "config/SettingsKeys.h"
#include "daemon/CommandLine.h"

namespace {

std::string ReadPage(const char* name) {
    std::ifstream in(std::string(MIRVAK_SOURCE_DIR) + "/man/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names that open the entries (".TP" or ".TQ", then ".B name") between
// two section headings.
std::set<std::string> EntryNames(const std::string& page, const std::string& from, const std::string& to) {
    size_t begin = page.find("\n" + from + "\n");
    size_t end = page.find("\n" + to + "\n");
    std::set<std::string> names;
    if (begin == std::string::npos || end == std::string::npos)
        return names;
    std::istringstream in(page.substr(begin, end - begin));
    std::string line;
    bool entry = false;
    while (std::getline(in, line)) {
        if (entry && line.compare(0, 3, ".B ") == 0)
            names.insert(line.substr(3));
        entry = line == ".TP" || line == ".TQ";
    }
    return names;
}

TEST(ManPage, DescribesEveryKeyOfTheTableAndNoOther) {
    std::string page = ReadPage("MirvakD.8");
    ASSERT_FALSE(page.empty());
    std::set<std::string> described = EntryNames(page, ".SH SETTINGS", ".SH FILES");
    std::set<std::string> table;
    for (const SettingsKey& key : AllSettingsKeys())
        table.insert(key.name);
    EXPECT_EQ(described, table);
}

TEST(ManPage, DescribesEveryOptionOfTheDaemon) {
    std::string page = ReadPage("MirvakD.8");
    std::set<char> described;
    for (const std::string& name : EntryNames(page, ".SH OPTIONS", ".SH SETTINGS")) {
        // ".B \-h" or ".BI \-d " mask"" (the latter is read as "I \-d ...").
        size_t dash = name.find("\\-");
        if (dash != std::string::npos && dash + 2 < name.size())
            described.insert(name[dash + 2]);
    }
    std::istringstream in(page.substr(page.find(".SH OPTIONS")));
    std::string line;
    while (std::getline(in, line) && line != ".SH SETTINGS") {
        if (line.compare(0, 6, ".BI \\-") == 0)
            described.insert(line[6]);
    }
    std::set<char> options;
    for (const char* c = kOptionString; *c; ++c) {
        if (isalpha(static_cast<unsigned char>(*c)))
            options.insert(*c);
    }
    EXPECT_EQ(described, options);
}

TEST(ManPage, CompanionPageNamesItsCommands) {
    std::string page = ReadPage("mirvakctl.1");
    ASSERT_FALSE(page.empty());
    EXPECT_NE(page.find(".BI check "), std::string::npos);
    EXPECT_NE(page.find(".BI query "), std::string::npos);
    for (const char* option : {"\\-\\-device", "\\-\\-serial", "\\-\\-timeout"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    EXPECT_NE(page.find(".BR status \" [\" \\-\\-json ]"), std::string::npos);
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
}

}  // namespace

namespace {

// The text of the entry ".B name" in the settings section, up to the next
// entry or heading; an entry "As .BR other ." is other's.
std::string EntryText(const std::string& page, const std::string& name, int depth = 0) {
    size_t section = page.find("\n.SH SETTINGS\n");
    const std::string head = "\n.TP\n.B " + name + "\n";
    size_t begin = page.find(head, section);
    if (section == std::string::npos || begin == std::string::npos || depth > 2)
        return "";
    begin += head.size();
    size_t end = begin;
    for (const char* stop : {"\n.TP", "\n.TQ", "\n.SH", "\n.SS"}) {
        size_t at = page.find(stop, begin);
        if (at != std::string::npos && (end == begin || at < end))
            end = at;
    }
    std::string text = page.substr(begin, end - begin);
    const std::string same = "As\n.BR ";
    if (text.compare(0, same.size(), same) == 0) {
        size_t stop = text.find(' ', same.size());
        return EntryText(page, text.substr(same.size(), stop - same.size()), depth + 1);
    }
    return text;
}

// The page gives the table's default of every numeric key the daemon acts on.
TEST(ManPage, GivesTheTablesDefaults) {
    const std::string page = ReadPage("MirvakD.8");
    ASSERT_FALSE(page.empty());
    for (const SettingsKey& key : AllSettingsKeys()) {
        if (key.effect != EFFECT_USED || (key.kind != KIND_DECIMAL && key.kind != KIND_HEX))
            continue;
        const std::string text = EntryText(page, key.name);
        size_t at = text.find("Default ");
        if (at == std::string::npos) {
            ADD_FAILURE() << key.name << " gives no default:\n" << text;
            continue;
        }
        std::string word = text.substr(at + 8, text.find_first_of(".\n", at + 8) - at - 8);
        if (word.compare(0, 2, "\\-") == 0)
            word = "-" + word.substr(2);
        char expected[32];
        if (key.kind == KIND_HEX)
            snprintf(expected, sizeof(expected), "%x", static_cast<unsigned>(key.defaultValue));
        else
            snprintf(expected, sizeof(expected), "%d", key.defaultValue);
        EXPECT_EQ(word, expected) << key.name;
    }
}

}  // namespace
