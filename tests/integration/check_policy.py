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

With --neverallow it checks the policy alone against the neverallow rules of
the platform's public policy that concern a vendor daemon like this one
(NEVERALLOW below, each with the Android release whose policy holds it) and
the rules this policy keeps for itself; the trace check applies them too.

    check_policy.py CONSOLE_FILE
    check_policy.py --neverallow [POLICY_DIR]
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
    ("vendor_file", "system"): "loading hid-multitouch from the vendor modules",
    ("vendor_file", "file"): "loading hid-multitouch from the vendor modules",
    ("sysfs_mirvakd_hid", "file"): "new_id, written only for a product ID the kernel does not know yet",
    ("proc_modules", "file"): "/proc/modules, read before modprobe",
    ("self", "capability"): "capabilities: chown/fowner/fsetid for the nodes and pipes, "
                            "sys_nice for real-time threads, sys_module for modprobe, kill for an older instance",
    ("vendor_toolbox_exec", "file"): "modprobe hid-multitouch from /vendor/bin, run only when the module is not "
                                     "loaded (the VM loads it)",
    ("vendor_data_file", "dir"): "/data/vendor, walked to the state directory",
    ("system_data_root_file", "dir"): "/data, walked to the state directory",
}
UNTRACED_PERMS = {
    ("self", "process", "sigkill"): "-f, -D, -E and -k end an older instance with SIGKILL",
    ("self", "process", "setsched"): "real-time priority of the device threads, and the guard's drop back",
    ("self", "process", "getsched"): "the guard reads a thread's policy before it drops it",
    ("self", "process", "signal"): "SIGUSR1 and SIGUSR2 between the daemon's threads",
    ("device", "dir", "write"): "a hidraw node that lingers after its device went is removed",
    ("device", "dir", "remove_name"): "a hidraw node that lingers after its device went is removed",
    ("hidraw_device", "chr_file", "unlink"): "a hidraw node that lingers after its device went is removed",
    ("mirvakd_data_file", "file", "rename"): "the settings file is replaced by renaming its temp file",
    ("mirvakd_data_file", "file", "lock"): "the PID file's lock",
    ("mirvakd_data_file", "file", "append"): "log files are appended to",
    ("mirvakd_data_file", "file", "setattr"): "the PID file and logs keep their modes",
    ("mirvakd_data_file", "file", "unlink"): "old log files and the temp file are removed",
    ("mirvakd_data_file", "fifo_file", "unlink"): "a second controller's pipe pair is removed with it",
    ("mirvakd_data_file", "fifo_file", "create"): "tool pipes are created when missing",
    ("mirvakd_data_file", "fifo_file", "setattr"): "tool pipes get their modes",
    ("mirvakd_data_file", "file", "create"): "settings, temp, PID and log files are created",
    ("mirvakd_data_file", "dir", "add_name"): "files and pipes are created in the state directory",
    ("mirvakd_data_file", "dir", "remove_name"): "files are removed from the state directory",
    ("mirvakd_data_file", "dir", "write"): "files are created and removed in the state directory",
    ("mirvakd_data_file", "dir", "read"): "old log files are listed",
    ("mirvakd_data_file", "dir", "open"): "old log files are listed",
    ("hidraw_device", "chr_file", "getattr"): "a hidraw node is looked at before it is opened",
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


def read_contexts(policy=POLICY):
    rules = []
    for line in open(os.path.join(policy, "file_contexts"), encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#"):
            regex, context = line.split()
            rules.append((re.compile(regex + r"\Z"), context.split(":")[2]))
    genfs = []
    for line in open(os.path.join(policy, "genfs_contexts"), encoding="utf-8"):
        m = re.match(r"genfscon\s+sysfs\s+(\S+)\s+\S+:\S+:(\S+):", line)
        if m:
            genfs.append(("/sys" + m.group(1), m.group(2)))
    return rules, genfs


def names(text):
    return text.strip("{}").split()


def read_rules(policy=POLICY):
    """The policy's allow rules of the domain as (target, class, perm), its
    type_transition rules as (source type, class, new type) and its own types
    with their attributes. Sets of targets, classes and permissions expand."""
    text = re.sub(r"#.*", "", open(os.path.join(policy, DOMAIN + ".te"), encoding="utf-8").read())
    allowed, transitions, types = set(), set(), {}
    for m in re.finditer(r"^\s*allow\s+" + DOMAIN + r"\s+(\{[^}]*\}|\S+?):(\{[^}]*\}|\S+)\s+(\{[^}]*\}|\S+?)\s*;",
                         text, re.M):
        for target in names(m.group(1)):
            for cls in names(m.group(2)):
                for perm in names(m.group(3)):
                    allowed.add((target, cls, perm))
    for m in re.finditer(r"^\s*type_transition\s+" + DOMAIN + r"\s+(\S+?):(\S+)\s+(\S+?)\s*;", text, re.M):
        transitions.add((m.group(1), m.group(2), m.group(3)))
    for m in re.finditer(r"^\s*type\s+(\w+)\s*(?:,([^;]*))?;", text, re.M):
        types[m.group(1)] = {a.strip() for a in (m.group(2) or "").split(",") if a.strip()}
    return allowed, transitions, types


def read_allows(policy=POLICY):
    return read_rules(policy)[0]


# ---------------------------------------------------------------- neverallow
# The attributes of the platform's types that the rules below name (AOSP
# system/sepolicy: public/file.te, public/device.te, public/attributes).
PLATFORM_TYPES = {
    "system_data_root_file": {"file_type", "data_file_type", "core_data_file_type"},
    "system_data_file": {"file_type", "data_file_type", "core_data_file_type"},
    "vendor_data_file": {"file_type", "data_file_type"},
    "zoneinfo_data_file": {"file_type", "data_file_type", "core_data_file_type"},
    "property_data_file": {"file_type", "data_file_type", "core_data_file_type"},
    "system_file": {"file_type", "system_file_type"},
    "toolbox_exec": {"file_type", "system_file_type", "exec_type"},
    "shell_exec": {"file_type", "system_file_type", "exec_type"},
    "system_lib_file": {"file_type", "system_file_type"},
    "system_linker_exec": {"file_type", "system_file_type", "exec_type"},
    "vendor_file": {"file_type", "vendor_file_type"},
    "vendor_toolbox_exec": {"file_type", "vendor_file_type", "exec_type"},
    "device": {"dev_type"},
    "hidraw_device": {"dev_type"},
    "uhid_device": {"dev_type"},
    "input_device": {"dev_type"},
    "serial_device": {"dev_type"},
    "sysfs": {"fs_type", "sysfs_type"},
    "proc": {"fs_type", "proc_type"},
    "proc_version": {"fs_type", "proc_type"},
    "proc_modules": {"fs_type", "proc_type"},
    "rootfs": {"fs_type"},
    "kernel": {"domain"},
}
FILE_CLASSES = {"file", "dir", "lnk_file", "chr_file", "blk_file", "sock_file", "fifo_file"}
NOT_DIR_FILE_CLASSES = FILE_CLASSES - {"dir"}
# What a vendor domain may still do to a core data file: use a descriptor
# that a core domain passed to it.
FD_ONLY = {"append", "getattr", "ioctl", "read", "write", "map"}
# System files a vendor domain may use (the platform's allow list).
SYSTEM_FILES_FOR_VENDOR = {"system_lib_file", "system_linker_exec", "crash_dump_exec", "netutils_wrapper_exec",
                           "system_zoneinfo_file", "system_group_file", "system_passwd_file",
                           "system_seccomp_policy_file", "system_security_cacerts_file",
                           "system_event_log_tags_file", "system_linker_config_file", "file_contexts_file",
                           "property_contexts_file", "task_profiles_file"}
# Nodes the platform labels itself; a second label for one of them breaks
# the image's build or takes the node away from its other users.
PLATFORM_NODES = ["/dev/hidraw0", "/dev/uinput", "/dev/uhid", "/dev/input/event0", "/dev/ttyS0", "/dev/ttyUSB0"]


def attributes_of(target, types):
    if target == "self":
        return {"domain"}
    return types.get(target) or PLATFORM_TYPES.get(target, set())


# Each rule: its name, the Android release whose policy holds it ("ours" for
# a rule of this policy alone), what it says, and a test over one allowed
# (target, class, perm) with the target's attributes.
NEVERALLOW = [
    ("dac_override", "Android 10",
     "only a short list of platform domains may hold dac_override or dac_read_search",
     lambda t, c, p, a: t == "self" and c in ("capability", "cap_userns") and p in ("dac_override",
                                                                                     "dac_read_search")),
    ("mknod", "Android 5",
     "only kernel, init, ueventd and vold may create device nodes",
     lambda t, c, p, a: t == "self" and c in ("capability", "cap_userns") and p == "mknod"),
    ("core-data-dir", "Android 8",
     "a vendor domain may only look up and stat /data and system_data_file folders, and may not touch any "
     "other core data folder; its own files live in /data/vendor",
     lambda t, c, p, a: c == "dir" and "core_data_file_type" in a and (
         (t in ("system_data_file", "system_data_root_file") and p not in ("getattr", "search")) or
         t not in ("system_data_file", "system_data_root_file", "zoneinfo_data_file"))),
    ("core-data-file", "Android 8",
     "a vendor domain may use core data files only through a descriptor passed to it",
     lambda t, c, p, a: c in NOT_DIR_FILE_CLASSES and "core_data_file_type" in a and t != "zoneinfo_data_file"
     and p not in FD_ONLY),
    ("system-data-file-write", "Android 8",
     "only system_server, system_app, init, installd and vold_prepare_subdirs write system_data_file files",
     lambda t, c, p, a: t == "system_data_file" and c == "file" and p in (
         "write", "create", "setattr", "relabelfrom", "append", "unlink", "link", "rename")),
    ("vendor-exec-system", "Android 8",
     "a vendor domain executes nothing from /system but the linker, libraries and a few helpers",
     lambda t, c, p, a: c == "file" and "system_file_type" in a and t not in SYSTEM_FILES_FOR_VENDOR),
    ("generic-device", "Android 5",
     "no domain opens, reads or writes a node with the generic label device; it needs its own label",
     lambda t, c, p, a: t == "device" and c == "chr_file" and p in ("open", "read", "write")),
    ("node-rename", "Android 8",
     "no domain renames a character or block device node",
     lambda t, c, p, a: c in ("chr_file", "blk_file") and p == "rename"),
    ("proc-sysfs-dir-write", "Android 9",
     "nothing creates, removes or renames entries in proc or sysfs folders",
     lambda t, c, p, a: c == "dir" and ("proc_type" in a or "sysfs_type" in a) and p in (
         "add_name", "create", "link", "remove_name", "rename", "reparent", "rmdir", "write")),
    ("module-origin", "Android 8",
     "kernel modules are loaded only from the system, vendor and boot partitions",
     lambda t, c, p, a: c == "system" and p == "module_load" and t not in ("system_file", "vendor_file", "rootfs")),
    ("vendor-write-vendor-files", "Android 8",
     "nobody writes the read-only /system and /vendor partitions",
     lambda t, c, p, a: c in FILE_CLASSES and ({"system_file_type", "vendor_file_type", "exec_type"} & a) and p in (
         "create", "write", "setattr", "relabelfrom", "append", "unlink", "link", "rename")),
    ("syslog", "ours",
     "the daemon logs through the Android log: no syslog capability, no kernel log access",
     lambda t, c, p, a: (c in ("capability2", "cap2_userns") and p == "syslog") or (
         t == "kernel" and c == "system" and p.startswith("syslog"))),
]


def neverallow_problems(policy=POLICY):
    allowed, transitions, types = read_rules(policy)
    problems = []
    # A type_transition into a folder of another type creates names in it.
    needs = set(allowed)
    for source, cls, new in transitions:
        needs |= {(source, "dir", "add_name"), (source, "dir", "write"), (new, cls, "create")}
    for name, release, text, broken in NEVERALLOW:
        for target, cls, perm in sorted(needs):
            if broken(target, cls, perm, attributes_of(target, types)):
                problems.append(f"NEVERALLOW {name} ({release}): {text}: {target}:{cls} {perm}")
    for own, attrs in sorted(types.items()):
        if "core_data_file_type" in attrs:
            problems.append(f"NEVERALLOW core-data-type (Android 8): a vendor type is no core data type: {own}")
    contexts, _ = read_contexts(policy)
    for regex, t in contexts:
        pattern = regex.pattern[:-2]
        for node in PLATFORM_NODES:
            if regex.match(node):
                problems.append(f"NEVERALLOW platform-label (ours): {node} keeps the platform's label, "
                                f"not {t} ({pattern})")
        if re.match(r"/data(/|\\?\.|\(|$)", pattern) and not pattern.startswith("/data/vendor/"):
            problems.append(f"NEVERALLOW data-outside-vendor (Android 8): a vendor file in /data lives under "
                            f"/data/vendor, not {pattern}")
    return problems


# The platform's own labels for what the daemon touches (AOSP names).
PLATFORM = [
    (r"/data", "system_data_root_file"),
    (r"/data/vendor", "vendor_data_file"),
    (r"/dev/hidraw\d+", "hidraw_device"),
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
    (r"/vendor/bin/.*", "vendor_toolbox_exec"),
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
    if "O_DIRECTORY" in flags or path in ("/data", "/data/vendor", "/data/vendor/mirvak", "/dev", "/dev/input") or (
            path.startswith("/sys/") and not re.search(r"/(idVendor|idProduct|new_id|uevent|dev)$", path)
            and "O_RDONLY" in flags and "/" not in path[-3:]):
        return "dir"
    if path.startswith("/dev/"):
        return "chr_file"
    if re.match(r"/data/(.*/)?OrvanePipe_", path):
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
    if len(sys.argv) >= 2 and sys.argv[1] == "--neverallow" and len(sys.argv) <= 3:
        policy = sys.argv[2] if len(sys.argv) == 3 else POLICY
        problems = neverallow_problems(policy)
        for p in problems:
            print("FAIL " + p)
        broken = {p.split()[1] for p in problems}
        rules = len(NEVERALLOW) + 3
        print(f"{rules - len(broken)} rules passed, {len(broken)} failed")
        return 1 if problems else 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    contexts, genfs = read_contexts()
    allowed = read_allows()
    needs, unlabelled = needs_of(sys.argv[1], contexts, genfs)
    problems = neverallow_problems()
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
