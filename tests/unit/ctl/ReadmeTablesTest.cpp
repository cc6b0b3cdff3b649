// The README's settings tables against the key table: each row's keys, their
// defaults and their accepted values are the table's, and every key the
// daemon reads has a row, so the user's reference cannot drift from the code.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/SettingsKeys.h"

namespace {

std::string ReadReadme() {
    std::ifstream in(std::string(MIRVAK_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The words in backquotes, in order.
std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> words;
    size_t at = 0;
    for (;;) {
        size_t open = cell.find('`', at);
        size_t close = open == std::string::npos ? open : cell.find('`', open + 1);
        if (close == std::string::npos)
            return words;
        words.push_back(cell.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t next = text.find(separator, at);
        parts.push_back(Trim(text.substr(at, next - at)));
        if (next == std::string::npos)
            return parts;
        at = next + separator.size();
    }
}

struct Row {
    KeySection section;
    std::vector<std::string> cells;  // as the header names them
    std::string text;
};

// The rows of the settings tables: the integer and string tables of the
// global section, then the device-block table.
std::vector<Row> SettingsRows(const std::string& readme) {
    std::vector<Row> rows;
    size_t begin = readme.find("\n## Settings file: the global section\n");
    size_t end = readme.find("\n## Checking the settings file");
    if (begin == std::string::npos || end == std::string::npos)
        return rows;
    std::istringstream in(readme.substr(begin, end - begin));
    std::string line;
    int tables = 0;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "|---") == 0)
            continue;
        if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
            header.clear();
            continue;
        }
        std::vector<std::string> cells = Split(line.substr(1, line.size() - 2), "|");
        if (header.empty()) {
            header = cells;
            ++tables;
            continue;
        }
        Row row;
        row.section = tables == 1 ? SECTION_INTEGER : tables == 2 ? SECTION_STRING : SECTION_BLOCK;
        for (const char* name : {"Key", "Default", "Accepted"}) {
            size_t column = 0;
            while (column < header.size() && header[column] != name)
                ++column;
            row.cells.push_back(column < cells.size() ? cells[column] : "");
        }
        row.text = line;
        rows.push_back(row);
    }
    return rows;
}

// The entry a key name of the README stands for ("VKEY_0" .. "VKEY_9" for
// the virtual-key lines).
const SettingsKey* EntryOf(const std::string& name) {
    if (name.compare(0, 5, "VKEY_") == 0)
        return SettingsKeyNamed("VKEY_");
    return SettingsKeyNamed(name.c_str());
}

// The default as the README spells it.
std::string DefaultText(const SettingsKey& key) {
    if (key.kind == KIND_MATRIX)
        return std::string("`") + key.defaultText + "`";
    if (key.kind == KIND_TEXT)
        return key.defaultText[0] ? std::string("`") + key.defaultText + "`" : "none";
    if (key.kind == KIND_VKEY)
        return key.defaultValue == -1 ? "unmapped" : std::to_string(key.defaultValue);
    char text[32];
    if (key.kind == KIND_HEX)
        snprintf(text, sizeof(text), "`%" PRIx32 "`", static_cast<uint32_t>(key.defaultValue));
    else
        snprintf(text, sizeof(text), "`%" PRId32 "`", key.defaultValue);
    return text;
}

// The accepted values as the README spells them.
std::string AcceptedText(const SettingsKey& key) {
    std::string range = "`" + std::to_string(key.minimum) + ".." + std::to_string(key.maximum) + "`";
    if (key.kind == KIND_VKEY)
        return "a key name or " + range;
    if (key.kind == KIND_MATRIX)
        return "six numbers in `" + std::to_string(-int(kCalibCoefficientLimit)) + ".." +
               std::to_string(int(kCalibCoefficientLimit)) + "`";
    if (key.choices) {
        std::string list;
        for (size_t i = 0; i < key.choiceCount; ++i)
            list += (i ? ", `" : "`") + std::to_string(key.choices[i]) + "`";
        return list;
    }
    if (key.minimum == INT32_MIN && key.maximum == INT32_MAX)
        return "any";
    return range;
}

// A cell holds one value for every key of its row, or one per key.
std::string ValueFor(const std::vector<std::string>& values, size_t index) {
    return values.size() == 1 ? values[0] : index < values.size() ? values[index] : "";
}

TEST(ReadmeSettingsTables, EveryRowShowsTheTablesDefaultAndAcceptedValues) {
    const std::vector<Row> rows = SettingsRows(ReadReadme());
    ASSERT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::string> names;
        for (const std::string& word : Quoted(row.cells[0])) {
            if (names.empty() || EntryOf(word) != EntryOf(names.back()))
                names.push_back(word);
        }
        ASSERT_FALSE(names.empty());
        // The defaults: each "`value`", or one word for the row.
        std::vector<std::string> defaults = Split(row.cells[1], ", ");
        if (row.cells[1].find(" (") != std::string::npos)  // "`default` (5 slots)"
            defaults = {row.cells[1].substr(0, row.cells[1].find(" ("))};
        std::vector<std::string> accepted = Split(row.cells[2], "; ");
        for (size_t i = 0; i < names.size(); ++i) {
            const SettingsKey* key = EntryOf(names[i]);
            ASSERT_NE(key, nullptr) << names[i] << " is no key of the table";
            EXPECT_EQ(key->section, row.section) << names[i] << " stands in another part of the file";
            // Keys that change nothing may leave both cells empty.
            if (row.cells[1].empty() && key->effect == EFFECT_STORED)
                continue;
            EXPECT_EQ(ValueFor(defaults, i), DefaultText(*key)) << names[i];
            if (key->kind != KIND_TEXT) {
                EXPECT_EQ(ValueFor(accepted, i), AcceptedText(*key)) << names[i];
            }
        }
    }
}

// Every key of the table has its row; the address line and the keys the
// daemon only writes are told of in the text around the tables.
TEST(ReadmeSettingsTables, EveryKeyHasARow) {
    const std::string readme = ReadReadme();
    std::set<std::string> listed;
    for (const Row& row : SettingsRows(readme)) {
        for (const std::string& word : Quoted(row.cells[0])) {
            if (const SettingsKey* key = EntryOf(word))
                listed.insert(key->name);
        }
    }
    for (const SettingsKey& key : AllSettingsKeys()) {
        if (key.effect == EFFECT_WRITTEN || (key.section == SECTION_BLOCK && key.kind == KIND_TEXT))
            EXPECT_NE(readme.find(std::string("`") + key.name + "`"), std::string::npos) << key.name;
        else
            EXPECT_EQ(listed.count(key.name), 1u) << key.name << " has no row";
    }
}

}  // namespace
