// The command line of mirvakctl: one subcommand and its arguments.
#pragma once

#include <cstdio>

// Runs mirvakctl with argv; results go to out, usage errors to err. Returns
// the exit status.
int CtlMain(int argc, char** argv, FILE* out, FILE* err);
