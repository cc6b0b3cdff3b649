// The settings file is a sequence of words separated by any white space; a
// word keeps its first kWordSize - 1 characters and the rest of it is passed
// over.
#pragma once

#include <cstdio>

#include "base/PortPath.h"

// One character more than the longest port path, so that a longer path value
// shows as too long (PortPathFits) instead of arriving cut.
constexpr int kWordSize = (int)kPortPathMax + 1;

// A stream read word by word with the line each word begins on, for readers
// that report where a word stood. It consumes exactly what ReadWord does.
struct WordCursor {
    FILE* file;
    int line;      // line of the next character, from 1
    int wordLine;  // line of the last word read
};

// Reads the next word into word (always zero-terminated). Returns 1 when a
// word was read, 0 at the end of the file.
int ReadWord(FILE* file, char (&word)[kWordSize]);
int ReadWord(WordCursor& cursor, char (&word)[kWordSize]);

// The file marker, "[String]", a block header ("[Device...") and the end
// words "[EndOfDevice]" and "[EndOfFile]": words that structure the file and
// are never the value of a pair.
bool IsSettingsMarker(const char* word);
