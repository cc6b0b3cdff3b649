// The manual pages against the code: every key of the settings table and
// every option of the daemon's command line is described, and the key list
// names nothing the table does not know.
#include <gtest/gtest.h>

#include <cctype>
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
