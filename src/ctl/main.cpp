// mirvakctl: companion program of the daemon.
#include <cstdio>

#include "ctl/CtlMain.h"

int main(int argc, char** argv) {
    return CtlMain(argc, argv, stdout, stderr);
}
