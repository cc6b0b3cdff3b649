// Words of the settings file: runs of characters between white space.
#include "config/WordReader.h"

#include <cctype>
#include <cstring>

namespace {

bool IsSeparator(int c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

int ReadWord(FILE* file, char (&word)[kWordSize]) {
    WordCursor cursor = {file, 1, 0};
    return ReadWord(cursor, word);
}

int ReadWord(WordCursor& cursor, char (&word)[kWordSize]) {
    word[0] = '\0';
    int c;
    do {
        c = getc(cursor.file);
        if (c == '\n')
            ++cursor.line;
    } while (c != EOF && IsSeparator(c));
    if (c == EOF)
        return 0;
    cursor.wordLine = cursor.line;
    int length = 0;
    for (; c != EOF && !IsSeparator(c); c = getc(cursor.file)) {
        // Beyond kWordSize - 1 characters the rest of the word is passed over.
        if (length < kWordSize - 1)
            word[length++] = static_cast<char>(c);
    }
    // The separator that ended the word is consumed with it.
    if (c == '\n')
        ++cursor.line;
    word[length] = '\0';
    return 1;
}

bool IsSettingsMarker(const char* word) {
    static const char* const kMarkers[] = {"[MirvakA.ini]", "[String]", "[EndOfDevice]", "[EndOfFile]"};
    for (const char* marker : kMarkers) {
        if (strcmp(word, marker) == 0)
            return true;
    }
    return strncmp(word, "[Device", 7) == 0;
}
