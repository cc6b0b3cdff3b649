// Subcommands of mirvakctl. Each one is a function of its arguments and the
// output stream, so the tests can run it in process as well as the binary.
#include "ctl/CtlMain.h"

#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "config/DeviceBlocks.h"
#include "config/GlobalSettings.h"
#include "ctl/CalibrateCommand.h"
#include "ctl/QueryCommand.h"
#include "ctl/RecordCommand.h"
#include "ctl/ReplayCommand.h"
#include "ctl/SettingsCheck.h"
#include "ctl/StateDirFinder.h"
#include "ctl/StatusCommand.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr const char* kCheckUsage = "Usage: mirvakctl check [FILE]\n";

int RunCheck(int argc, char** argv, FILE* out, FILE* err) {
    if (argc > 1) {
        fprintf(err, "mirvakctl check: one file at most\n%s", kCheckUsage);
        return kUsageStatus;
    }
    return CheckSettingsFile(argc == 1 ? argv[0] : kIniFilePath, out);
}

// Every subcommand: its usage line, what it does, what its exit statuses
// mean (2 is always a usage or I/O error) and its function.
struct Command {
    const char* name;
    const char* usage;
    const char* job;
    const char* statuses;
    int (*run)(int argc, char** argv, FILE* out, FILE* err);
};

const Command kCommands[] = {
    {"check", kCheckUsage, "check a settings file (default: the daemon's) and show what the daemon will use",
     "0 clean, 1 warnings only, 2 errors (the file's, or a usage or I/O error)", RunCheck},
    {"record", kRecordUsage, "record the reports of a USB controller (hidraw node) beside the daemon",
     "0 recorded, 1 the port cannot be recorded, 2 a usage or I/O error", RunRecord},
    {"replay", kReplayUsage, "play a recording back as a USB controller over uhid",
     "0 played, 1 the recording is refused, 2 a usage or I/O error", RunReplay},
    {"query", kQueryUsage, "ask a served controller through the daemon's tool pipes",
     "0 answered, 1 no answer, 2 a usage or I/O error, 3 no daemon serves the pipes", RunQuery},
    {"calibrate", kCalibrateUsage,
     "fit a CalibrationMatrix on five targets (or to a file of touches), write it into the controller's "
     "block and have the daemon apply it",
     "0 fitted (and, where asked, written and sent to the daemon), 1 the points are unusable (fewer than "
     "three, on one line, a line that is no touch, a matrix the daemon would refuse), 2 a usage or I/O error "
     "(a file, block, event node or display that cannot be used)",
     RunCalibrate},
    {"status", kStatusUsage, "show what the running daemon serves",
     "0 a daemon runs, 1 none runs, 2 a usage error", RunStatusCommand},
};

void ShowUsage(FILE* out) {
    fprintf(out,
            "Usage: mirvakctl [-s DIR | --state-dir DIR] COMMAND [ARGUMENTS]\n"
            "       mirvakctl COMMAND -h | --help\n"
            "       mirvakctl -h | --help | -V | --version\n"
            "Commands:\n");
    for (const Command& c : kCommands)
        fprintf(out, "  %-8s %s\n", c.name, c.job);
    fprintf(out,
            "-s DIR, --state-dir DIR: the daemon's state directory (found from the running MirvakD, else "
            "/data)\n"
            "Exit status 2 is a usage or I/O error for every command; \"mirvakctl COMMAND --help\" tells the "
            "others.\n");
}

void ShowCommandHelp(const Command& c, FILE* out) {
    fprintf(out, "%s%s.\nExit status: %s.\n", c.usage, c.job, c.statuses);
}

// The command of argv[1] with its arguments, the state directory set.
int RunCommand(int argc, char** argv, FILE* out, FILE* err);

bool AsksForHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

}  // namespace

int CtlMain(int argc, char** argv, FILE* out, FILE* err) {
    // The library's log calls stay silent: this program writes no daemon log.
    DebugEnableBits = 0;
    // A rewrite of the settings file beside the daemon's uses a temp file of
    // its own.
    SetSettingsTempPath(kCtlIniTmpPath);
    if (argc < 2) {
        ShowUsage(err);
        return kUsageStatus;
    }
    // The state directory: given, or the running daemon's.
    int first = 1;
    if (strcmp(argv[1], "-s") == 0 || strcmp(argv[1], "--state-dir") == 0) {
        if (argc < 3 || plat::SetStateDir(argv[2]) != 0) {
            fprintf(err, "mirvakctl: %s needs an absolute directory of at most %zu characters\n", argv[1],
                    plat::kStateDirMax);
            return kUsageStatus;
        }
        first = 3;
    } else {
        char dir[plat::kStateDirMax + 2];
        FindDaemonStateDir(dir, sizeof(dir));
        plat::SetStateDir(dir);
    }
    const int status = RunCommand(argc - (first - 1), argv + (first - 1), out, err);
    // A caller in the same process (the tests) starts from /data again.
    plat::SetStateDir(nullptr);
    return status;
}

namespace {

int RunCommand(int argc, char** argv, FILE* out, FILE* err) {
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
    for (const Command& c : kCommands) {
        if (strcmp(command, c.name) != 0)
            continue;
        if (AsksForHelp(argc - 2, argv + 2)) {
            ShowCommandHelp(c, out);
            return 0;
        }
        return c.run(argc - 2, argv + 2, out, err);
    }
    fprintf(err, "mirvakctl: unknown command '%s'\n", command);
    ShowUsage(err);
    return kUsageStatus;
}

}  // namespace
