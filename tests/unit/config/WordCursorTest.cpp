// The word reader with line numbers: each word carries the line it begins
// on, and the stream gives the same words as the daemon's reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/WordReader.h"

namespace {

using Words = std::vector<std::pair<std::string, int>>;

Words ReadAll(const std::string& text) {
    // fmemopen takes a writable pointer and reads the buffer in place, so the text is copied
    // first, and the copy has to outlive the stream.
    std::string copy = text;
    FILE* file = fmemopen(&copy[0], copy.size(), "r");
    EXPECT_NE(file, nullptr);
    Words words;
    if (!file)
        return words;
    WordCursor cursor = {file, 1, 0};
    char word[kWordSize];
    while (ReadWord(cursor, word))
        words.emplace_back(word, cursor.wordLine);
    fclose(file);
    return words;
}

std::vector<std::string> ReadPlain(const std::string& text) {
    std::string copy = text;
    FILE* file = fmemopen(&copy[0], copy.size(), "r");
    std::vector<std::string> words;
    char word[kWordSize];
    // A stream that did not open gives an empty list here, while ReadAll also reports it as a
    // failed expectation.
    while (file && ReadWord(file, word))
        words.emplace_back(word);
    if (file)
        fclose(file);
    return words;
}

TEST(WordCursor, EachWordCarriesItsLine) {
    struct Case {
        const char* name;
        std::string text;
        Words words;
    } cases[] = {
        {"one line", "a b\tc", {{"a", 1}, {"b", 1}, {"c", 1}}},
        {"a line break right after a word", "a\nb\n\nc\n", {{"a", 1}, {"b", 2}, {"c", 4}}},
        {"leading blank lines", "\n\n  key value", {{"key", 3}, {"value", 3}}},
        {"carriage returns are no line breaks", "a\r\nb\r\r\nc", {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"a long word is cut and its line break still counts",
         std::string(300, 'x') + "\nnext",
         {{std::string(kWordSize - 1, 'x'), 1}, {"next", 2}}},
        {"other white space", "a\vb\fc\n d", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}}},
        {"nothing", "", {}},
        {"only separators", " \n\t\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadAll(c.text), c.words) << c.name;
        std::vector<std::string> plain;
        // Dropping the line numbers lets one table check both readers.
        for (const auto& word : c.words)
            plain.push_back(word.first);
        EXPECT_EQ(ReadPlain(c.text), plain) << c.name;
    }
}

}  // namespace
