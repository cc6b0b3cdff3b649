// Subcommands of mirvakctl. Each one is a function of its arguments and the
// output stream, so the tests can run it in process as well as the binary.
#include "ctl/CtlMain.h"

#include <cstring>

#include "base/DebugLog.h"
#include "config/GlobalSettings.h"
#include "ctl/CalibrateCommand.h"
#include "ctl/QueryCommand.h"
#include "ctl/RecordCommand.h"
#include "ctl/ReplayCommand.h"
#include "ctl/SettingsCheck.h"
#include "ctl/StatusCommand.h"

namespace {

constexpr int kUsageStatus = 2;

void ShowUsage(FILE* out) {
    fprintf(out,
            "Usage: mirvakctl COMMAND [ARGUMENTS]\n"
            "       mirvakctl -h | --help | -V | --version\n"
            "Commands:\n"
            "  check [FILE]   check a settings file (default %s) and show what the daemon will use\n"
            "  record PORT FILE  record the reports of a USB controller (hidraw node) beside the daemon\n"
            "  replay FILE  play a recording back as a USB controller over uhid\n"
            "  query fw|model|type|iap [--device N] [--serial] [--timeout MS]\n"
            "                 ask a served controller through the daemon's tool pipes\n"
            "  calibrate [--device N] | --points FILE [--device N]\n"
            "                 fit a CalibrationMatrix on five targets (or to a file of touches), write it\n"
            "                 into the controller's block and have the daemon apply it\n"
            "  status [--json]  show what the running daemon serves (exit 0 it runs, 1 none runs)\n"
            "Exit status of check: 0 clean, 1 warnings only, 2 errors.\n",
            kIniFilePath);
}

int RunCheck(int argc, char** argv, FILE* out, FILE* err) {
    if (argc > 1) {
        fprintf(err, "mirvakctl check: one file at most\n");
        ShowUsage(err);
        return kUsageStatus;
    }
    return CheckSettingsFile(argc == 1 ? argv[0] : kIniFilePath, out);
}

}  // namespace

int CtlMain(int argc, char** argv, FILE* out, FILE* err) {
    // The library's log calls stay silent: this program writes no daemon log.
    DebugEnableBits = 0;
    if (argc < 2) {
        ShowUsage(err);
        return kUsageStatus;
    }
    const char* command = argv[1];
    if (strcmp(command, "-h") == 0 || strcmp(command, "--help") == 0) {
        ShowUsage(out);
        return 0;
    }
    if (strcmp(command, "-V") == 0 || strcmp(command, "--version") == 0) {
        fprintf(out, "mirvakctl %s\n", kDaemonVersion);
        return 0;
    }
    if (strcmp(command, "check") == 0)
        return RunCheck(argc - 2, argv + 2, out, err);
    if (strcmp(command, "record") == 0)
        return RunRecord(argc - 2, argv + 2, out, err);
    if (strcmp(command, "replay") == 0)
        return RunReplay(argc - 2, argv + 2, out, err);
    if (strcmp(command, "query") == 0)
        return RunQuery(argc - 2, argv + 2, out, err);
    if (strcmp(command, "calibrate") == 0)
        return RunCalibrate(argc - 2, argv + 2, out, err);
    if (strcmp(command, "status") == 0)
        return RunStatusCommand(argc - 2, argv + 2, out, err);
    fprintf(err, "mirvakctl: unknown command '%s'\n", command);
    ShowUsage(err);
    return kUsageStatus;
}
