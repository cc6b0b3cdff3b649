// The reader of the settings file's global section, on an open stream, so that
// tests and the fuzz target can feed it any bytes.
#pragma once

#include <cstdio>

#include "config/GlobalSettings.h"

// Reads the file marker, the integer section and the string section from
// file into the debug globals and settings; stops at the first word that
// opens a device block or ends the file, or at the end of the stream.
void ReadGlobalSection(FILE* file, GlobalSettings& settings);

// Number words: the whole word must be the number. 0 when it is, else -1.
int ParseHexWord(const char* word, unsigned int* value);
int ParseDecimalWord(const char* word, int* value);
