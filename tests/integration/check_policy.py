#!/usr/bin/env python3
"""Checks android/sepolicy against the daemon's accesses on a real kernel.

The VM scenario policy-trace runs MirvakD under strace (a controller plugged,
touched, asked through the tool pipes, unplugged and plugged again, then
SIGTERM) and prints the trace as "STRACE " lines on its console. This script
turns each call into the SELinux permissions it needs, labelling paths with
the policy's file_contexts and genfs_contexts and the platform's usual labels,
and checks both ways: every permission used is allowed, and every allow rule
is used by the trace or by an access the trace cannot show (listed below with
its reason). Prints one line per problem and "N passed, N failed".

    check_policy.py CONSOLE_FILE
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
POLICY = os.path.join(ROOT, "android", "sepolicy")
DOMAIN = "mirvakd"

# Allowed permissions that the trace cannot show, with the reason.
UNTRACED = {
    ("proc", "file"): "/proc/bus/input/devices: the event nodes of kernels without UI_GET_SYSNAME",
    ("self", "file"): "/proc/<pid>/status of the instance a PID file names, at start",
    ("self", "dir"): "/proc/<pid>/status of the instance a PID file names, at start",
    ("sysfs", "file"): "idVendor and idProduct of the maker's USB devices: the VM has no USB bus",
    ("serial_device", "chr_file"): "RS-232 ports: the VM's only serial line is its console, never probed",
    ("mirvakd_serio_device", "chr_file"): "raw PS/2 ports: the VM has none",
    ("toolbox_exec", "file"): "modprobe hid-multitouch, run only when the module is not loaded (the VM loads it)",
    ("vendor_file", "system"): "loading hid-multitouch from the vendor modules",
    ("vendor_file", "file"): "loading hid-multitouch from the vendor modules",
    ("sysfs_mirvakd_hid", "file"): "new_id, written only for a product ID the kernel does not know yet",
    ("proc_modules", "file"): "/proc/modules, read before modprobe",
    ("self", "capability"): "capabilities: chown/fowner/fsetid/dac_override for the nodes and pipes, "
                            "sys_nice for real-time threads, sys_module for modprobe, kill for an older instance",
    ("self", "capability2"): "syslog: the kernel log is not read; kept for the system log's socket on old releases",
}
UNTRACED_PERMS = {
    ("self", "process", "sigkill"): "-f, -D, -E and -k end an older instance with SIGKILL",
    ("self", "process", "setsched"): "real-time priority of the device threads, and the guard's drop back",
    ("self", "process", "getsched"): "the guard reads a thread's policy before it drops it",
    ("self", "process", "signal"): "SIGUSR1 and SIGUSR2 between the daemon's threads",
    ("device", "dir", "write"): "a hidraw node that lingers after its device went is removed",
    ("device", "dir", "remove_name"): "a hidraw node that lingers after its device went is removed",
    ("mirvakd_hidraw_device", "chr_file", "unlink"): "a hidraw node that lingers after its device went is removed",
    ("mirvakd_data_file", "file", "rename"): "the settings file is replaced by renaming its temp file",
    ("mirvakd_data_file", "file", "lock"): "the PID file's lock",
    ("mirvakd_data_file", "file", "append"): "log files are appended to",
    ("mirvakd_data_file", "file", "setattr"): "the PID file and logs keep their modes",
    ("mirvakd_data_file", "file", "unlink"): "old log files and the temp file are removed",
    ("mirvakd_data_file", "fifo_file", "unlink"): "a second controller's pipe pair is removed with it",
    ("mirvakd_data_file", "fifo_file", "create"): "tool pipes are created when missing",
    ("mirvakd_data_file", "fifo_file", "setattr"): "tool pipes get their modes",
    ("mirvakd_data_file", "file", "create"): "settings, temp, PID and log files are created",
    ("system_data_root_file", "dir", "add_name"): "files and pipes are created in /data",
    ("system_data_root_file", "dir", "remove_name"): "files are removed from /data",
    ("system_data_root_file", "dir", "write"): "files are created and removed in /data",
    ("system_data_root_file", "dir", "read"): "old log files are listed",
    ("system_data_root_file", "dir", "open"): "old log files are listed",
    ("input_device", "chr_file", "setattr"): "the event nodes' modes (and group with AccessGroup)",
    ("uhid_device", "chr_file", "getattr"): "the uinput node is looked at before it is opened",
    ("sysfs", "lnk_file", "read"): "sysfs links of USB devices",
    ("sysfs", "lnk_file", "getattr"): "sysfs links of USB devices",
    ("sysfs_mirvakd_hid", "dir", "read"): "the HID drivers' folders are listed",
    ("sysfs_mirvakd_hid", "dir", "open"): "the HID drivers' folders are listed",
    ("self", "dir", "read"): "its own /proc entries",
    ("self", "dir", "open"): "its own /proc entries",
}

# Paths the C library of the test build reads for itself (time zone, the
# program's own path); Android's C library reads others, labelled by the
# platform's policy for every domain.
LIBRARY = [r"/etc/.*", r"/proc/self/exe", r"/usr/share/zoneinfo/.*", r"/dev/null", r"/", r"/dev/tty"]


def read_contexts():
    rules = []
    for line in open(os.path.join(POLICY, "file_contexts"), encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#"):
            regex, context = line.split()
            rules.append((re.compile(regex + r"\Z"), context.split(":")[2]))
    genfs = []
    for line in open(os.path.join(POLICY, "genfs_contexts"), encoding="utf-8"):
        m = re.match(r"genfscon\s+sysfs\s+(\S+)\s+\S+:\S+:(\S+):", line)
        if m:
            genfs.append(("/sys" + m.group(1), m.group(2)))
    return rules, genfs


def read_allows():
    allowed = set()
    text = open(os.path.join(POLICY, DOMAIN + ".te"), encoding="utf-8").read()
    for m in re.finditer(r"^allow\s+" + DOMAIN + r"\s+(\S+):(\S+)\s+(\{[^}]*\}|\S+)\s*;", text, re.M):
        for perm in m.group(3).strip("{}").split():
            allowed.add((m.group(1), m.group(2), perm))
    return allowed


# The platform's own labels for what the daemon touches (AOSP names).
PLATFORM = [
    (r"/data", "system_data_root_file"),
    (r"/dev", "device"),
    (r"/dev/input", "input_device"),
    (r"/dev/input/event\d+", "input_device"),
    (r"/dev/input/uinput|/dev/uinput", "uhid_device"),
    (r"/dev/ttyS\d+", "serial_device"),
    (r"/proc/version", "proc_version"),
    (r"/proc/modules", "proc_modules"),
    (r"/proc/(self|\d+)(/.*)?", "self"),
    (r"/proc(/.*)?", "proc"),
    (r"/sys(/.*)?", "sysfs"),
    (r"/(bin|sbin|system/bin)/.*", "toolbox_exec"),
]


def label(path, contexts, genfs):
    for regex, t in contexts:
        if regex.match(path):
            return t
    for prefix, t in genfs:
        if path == prefix or path.startswith(prefix + "/"):
            return t
    for regex, t in PLATFORM:
        if re.fullmatch(regex, path):
            return t
    return None


def class_of(path, mode_text, flags):
    if mode_text:
        for key, cls in (("S_IFDIR", "dir"), ("S_IFCHR", "chr_file"), ("S_IFIFO", "fifo_file"),
                         ("S_IFLNK", "lnk_file"), ("S_IFREG", "file")):
            if key in mode_text:
                return cls
    if "O_DIRECTORY" in flags or path in ("/data", "/dev", "/dev/input") or (
            path.startswith("/sys/") and not re.search(r"/(idVendor|idProduct|new_id|uevent|dev)$", path)
            and "O_RDONLY" in flags and "/" not in path[-3:]):
        return "dir"
    if path.startswith("/dev/"):
        return "chr_file"
    if re.match(r"/data/OrvanePipe_", path):
        return "fifo_file"
    return "file"


CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(.*)$")


def calls(console):
    pending = {}
    for raw in open(console, encoding="utf-8", errors="replace"):
        raw = raw.rstrip("\r\n")
        if not raw.startswith("STRACE "):
            continue
        line = raw[len("STRACE "):]
        m = re.match(r"^(\d+)\s+(.*)<unfinished \.\.\.>$", line)
        if m:
            pending[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", line)
        if m:
            line = m.group(1) + " " + pending.pop(m.group(1), "") + m.group(2)
        m = CALL.match(line)
        if m:
            yield m.group(2), m.group(3), m.group(4), m.group(5)


def needs_of(console, contexts, genfs):
    needs = {}  # (type, class, perm) -> an example call
    unlabelled = []
    first_exec = True

    def search(path, example):
        # Every path walked needs search on the folders above it.
        while path not in ("/", ""):
            path = os.path.dirname(path)
            t = label(path, contexts, genfs)
            if t and path != "/":
                needs.setdefault((t, "dir", "search"), example)

    def need(path, cls, perms, example):
        path = path.rstrip("/") or "/"
        if path == "." or any(re.fullmatch(p, path) for p in LIBRARY):
            return
        search(path, example)
        t = label(path, contexts, genfs)
        if t is None:
            unlabelled.append(f"{path} ({example})")
            return
        for perm in perms:
            needs.setdefault((t, cls, perm), example)

    def parent(path):
        return os.path.dirname(path) or "/"

    for name, args, result, rest in calls(console):
        ok = result not in ("-1", "?")
        quoted = re.findall(r'"([^"]*)"', args)
        fd_paths = re.findall(r"\d+<([^>]*)>", args)
        mode = re.search(r"st_?x?_mode=([A-Z_|]+)", args)
        mode_text = mode.group(1) if mode else ""
        example = f"{name}({args[:80]})"
        if not ok and quoted and quoted[0].startswith("/"):
            search(quoted[0], example)  # a failed look-up still walks the folders
        if name == "openat" and ok and quoted:
            path, flags = quoted[0], args
            cls = class_of(path, "", flags)
            perms = ["open"]
            if "O_RDWR" in flags:
                perms += ["read", "write"]
            elif "O_WRONLY" in flags:
                perms.append("write")
            else:
                perms.append("read")
            if "O_CREAT" in flags:
                perms.append("create")
                need(parent(path), "dir", ["add_name", "write"], example)
            need(path, cls, perms, example)
        elif name in ("newfstatat", "statx", "stat", "lstat", "fstat") and ok:
            path = quoted[0] if quoted and quoted[0] else (fd_paths[-1] if fd_paths else "")
            if path:
                need(path, class_of(path, mode_text, ""), ["getattr"], example)
        elif name in ("unlink", "unlinkat") and ok and quoted:
            need(quoted[0], class_of(quoted[0], "", ""), ["unlink"], example)
            need(parent(quoted[0]), "dir", ["remove_name", "write"], example)
        elif name in ("rename", "renameat", "renameat2") and ok and len(quoted) >= 2:
            need(quoted[0], "file", ["rename"], example)
            need(parent(quoted[0]), "dir", ["remove_name", "add_name", "write"], example)
        elif name == "mknodat" and ok and quoted:
            need(quoted[0], "fifo_file" if "S_IFIFO" in args else "chr_file", ["create"], example)
            need(parent(quoted[0]), "dir", ["add_name", "write"], example)
        elif name in ("chmod", "fchmodat", "chown", "fchownat", "lchown") and ok and quoted:
            need(quoted[0], class_of(quoted[0], "", ""), ["setattr"], example)
        elif name in ("fchmod", "fchown") and ok and fd_paths:
            need(fd_paths[0], class_of(fd_paths[0], "", ""), ["setattr"], example)
        elif name == "ioctl" and fd_paths:
            need(fd_paths[0], class_of(fd_paths[0], "", ""), ["ioctl"], example)
        elif name == "inotify_add_watch" and ok and quoted:
            need(quoted[0], "dir", ["watch"], example)
        elif name == "readlink" and ok and quoted:
            need(quoted[0], "lnk_file", ["read"], example)
        elif name in ("kill", "tgkill", "tkill"):
            needs.setdefault(("self", "process", "sigkill" if "SIGKILL" in args else "signal"), example)
        elif name in ("sched_setscheduler", "setpriority"):
            needs.setdefault(("self", "process", "setsched"), example)
        elif name == "setrlimit" or (name == "prlimit64" and re.match(r"\s*\d+,\s*\w+,\s*\{", args)):
            # prlimit64 sets a limit only when its new-limit argument is given.
            needs.setdefault(("self", "process", "setrlimit"), example)
        elif name == "execve" and quoted:
            if first_exec:
                first_exec = False  # strace starting the daemon itself
                continue
            need(quoted[0], "file", ["execute", "execute_no_trans", "open", "read"], example)
        elif name == "finit_module" and fd_paths:
            need(fd_paths[0], "system", ["module_load"], example)
    return needs, unlabelled


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    contexts, genfs = read_contexts()
    allowed = read_allows()
    needs, unlabelled = needs_of(sys.argv[1], contexts, genfs)
    problems = []
    if not needs:
        problems.append("the console holds no trace")
    for path in unlabelled:
        problems.append(f"an access to a path no label covers: {path}")
    for key, example in sorted(needs.items()):
        if key not in allowed:
            problems.append(f"not allowed: {key[0]}:{key[1]} {key[2]}, used by {example}")
    for key in sorted(allowed):
        if key in needs or (key[0], key[1]) in UNTRACED or key in UNTRACED_PERMS:
            continue
        problems.append(f"allowed but neither used nor explained: {key[0]}:{key[1]} {key[2]}")
    for p in problems:
        print("FAIL " + p)
    checked = len(needs) + len(allowed)
    print(f"{checked - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
