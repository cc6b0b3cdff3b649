// "mirvakctl record PORT FILE": the input reports of a USB controller, as
// the daemon receives them, into a recording file.
#pragma once

#include <cstdio>

// argv holds the arguments after "record". Returns the exit status.
int RunRecord(int argc, char** argv, FILE* out, FILE* err);
