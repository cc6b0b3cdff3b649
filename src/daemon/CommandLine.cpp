// Options, usage and version texts.
#include "daemon/CommandLine.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/DebugLog.h"
#include "base/Platform.h"

namespace {

constexpr const char* kVendorWord = "YRVE";
constexpr const char* kProduct = "Mirvak";
constexpr const char* kVersionSuffix = "";

// A path option too long for the daemon's buffers is refused whole (a cut
// path would name another node): 0 when it was taken, -1 when it was not.
int CopyPathOption(char (&field)[kPortPathMax], char option, const char* value) {
    if (CopyPortPath(field, value) == 0)
        return 0;
    DLOG_ERR(DBG_MAIN, "Option -%c path %.48s... is longer than %d characters; it is not used", option, value,
             (int)kPortPathMax - 1);
    return -1;
}

}  // namespace

void ParseCommandLine(int argc, char** argv, GlobalSettings& settings) {
    opterr = 0;
    optind = 0;  // full restart of the parser, so it can run more than once
    int option;
    while ((option = getopt(argc, argv, kOptionString)) != -1) {
        switch (option) {
            case 'v':
                settings.bShowVersion = 1;
                break;
            case 'V':
                settings.bShowVersionFull = 1;
                break;
            case 'f':
                settings.bForce = 1;
                break;
            case 'k':
                settings.bKill = 1;
                break;
            case 'h':
                settings.bHelp = 1;
                break;
            case 'n':
                settings.bForeground = 1;
                LogToStandardError = 1;
                break;
            case 'D':
                DebugEnableBits = 0xFFFFF;
                ShowDebugPosition = 0;
                settings.bForce = 1;
                break;
            case 'E':
                DebugEnableBits = 0xFFFF;
                ShowDebugPosition = 1;
                settings.bForce = 1;
                break;
            case 'd': {
                unsigned int bits;
                if (sscanf(optarg, "%x", &bits) == 1)
                    DebugEnableBits = bits;
                break;
            }
            case 'p': {
                int mode;
                if (sscanf(optarg, "%d", &mode) == 1)
                    ShowDebugPosition = static_cast<uint8_t>(mode);
                break;
            }
            case 'r':
                if (CopyPathOption(settings.CustomSerialPath[0], 'r', optarg) == 0)
                    settings.CustomPathFlags |= 0x1;
                break;
            case 'u':
                if (CopyPathOption(settings.UinputPath, 'u', optarg) == 0)
                    settings.CustomPathFlags |= 0x2;
                break;
            default:  // -s (taken before the settings), -z, anything unknown or incomplete
                break;
        }
    }
}

int TakeStateDirOption(int argc, char** argv, FILE* err) {
    opterr = 0;
    optind = 0;
    const char* dir = nullptr;
    int option;
    while ((option = getopt(argc, argv, kOptionString)) != -1) {
        if (option == 's')
            dir = optarg;
    }
    optind = 0;
    if (!dir)
        return 0;
    struct stat st;
    plat::HostPath host(dir);
    if (dir[0] != '/' || host.Result() != 0 || plat::SetStateDir(dir) != 0) {
        fprintf(err,
                "%sD: -s %s: the state directory must be an absolute path of at most %zu characters "
                "without . or .. parts\n",
                kProduct, dir, plat::kStateDirMax);
        return -1;
    }
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        plat::SetStateDir(nullptr);
        fprintf(err, "%sD: -s %s: no such directory; create it (systemd: StateDirectory=, init: mkdir)\n",
                kProduct, dir);
        return -1;
    }
    return 0;
}

void ShowUsageTo(FILE* out) {
    fprintf(out, "%s %sD Daemon\n\n", kVendorWord, kProduct);
    fprintf(out, "Usage: %sD [option]\n", kProduct);
    fprintf(out, "Options:\n");
    fprintf(out, "-v\t Show version\n");
    fprintf(out, "-f\t Re-execute daemon %sD\n", kProduct);
    fprintf(out, "-k\t Kill current running %sD process if it exists\n", kProduct);
    fprintf(out, "-n\t Stay in the foreground (for init or systemd); log also to standard error\n");
    fprintf(out, "-s DIR\t Keep settings, PID file, logs, status and tool pipes in DIR (default /data)\n");
    fprintf(out, "\n");
}

void ShowUsage() {
    ShowUsageTo(stdout);
}

// The first match decides, so -h wins over a conflict and -v over -V. Since -D and -E also set
// bForce, "-D -k" is refused with status 1 just like "-f -k".
int OptionExitStatus(const GlobalSettings& settings, FILE* out) {
    if (settings.bHelp) {
        ShowUsageTo(out);
        return 0;
    }
    if (settings.bKill && settings.bForce) {
        fprintf(out, "\nError: The paramerers 'f' & 'k' can not be set at the same time!\n");
        return 1;
    }
    if (settings.bShowVersion) {
        fprintf(out, "\n\t\t%s version: [%s]\n\n", kProduct, kDaemonVersion);
        return 0;
    }
    if (settings.bShowVersionFull) {
        fprintf(out, "\n\t\t%s version: [%s%s]\n\n", kProduct, kDaemonVersion, kVersionSuffix);
        return 0;
    }
    return -1;
}

void HandleOptions(GlobalSettings& settings) {
    int status = OptionExitStatus(settings, stdout);
    // 0 is a real exit status (help or version shown), so only -1 lets the start go on.
    if (status >= 0) {
        fflush(stdout);
        exit(status);
    }
}
