#!/usr/bin/env python3
"""The neverallow check of check_policy.py: the shipped policy passes, and a
copy with one deliberately bad rule fails on the rule it breaks, for each
kind of rule. Prints one line per failed case and exits non-zero on any."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECKER = os.path.join(HERE, "check_policy.py")
POLICY = os.path.join(ROOT, "android", "sepolicy")

# (file of the policy, line added to it, the rule that must fail)
CASES = [
    ("mirvakd.te", "allow mirvakd self:capability dac_override;", "dac_override"),
    ("mirvakd.te", "allow mirvakd self:capability { chown dac_read_search };", "dac_override"),
    ("mirvakd.te", "allow mirvakd self:capability mknod;", "mknod"),
    ("mirvakd.te", "allow mirvakd system_data_root_file:dir { search write add_name };", "core-data-dir"),
    ("mirvakd.te", "type_transition mirvakd system_data_root_file:file mirvakd_data_file;", "core-data-dir"),
    ("mirvakd.te", "allow mirvakd system_data_file:dir { search read open };", "core-data-dir"),
    ("mirvakd.te", "allow mirvakd system_data_file:file { open read };", "core-data-file"),
    ("mirvakd.te", "allow mirvakd system_data_file:file write;", "system-data-file-write"),
    ("mirvakd.te", "allow mirvakd toolbox_exec:file { execute execute_no_trans };", "vendor-exec-system"),
    ("mirvakd.te", "allow mirvakd device:chr_file { open read };", "generic-device"),
    ("mirvakd.te", "allow mirvakd hidraw_device:chr_file rename;", "node-rename"),
    ("mirvakd.te", "allow mirvakd sysfs:dir { write add_name };", "proc-sysfs-dir-write"),
    ("mirvakd.te", "allow mirvakd mirvakd_data_file:system module_load;", "module-origin"),
    ("mirvakd.te", "allow mirvakd vendor_file:file write;", "vendor-write-vendor-files"),
    ("mirvakd.te", "allow mirvakd self:capability2 syslog;", "syslog"),
    ("mirvakd.te", "allow mirvakd kernel:system syslog_read;", "syslog"),
    ("mirvakd.te", "type mirvakd_root_file, file_type, data_file_type, core_data_file_type;", "core-data-type"),
    ("file_contexts", "/dev/hidraw[0-9]+   u:object_r:mirvakd_data_file:s0", "platform-label"),
    ("file_contexts", "/dev/input/event[0-9]+   u:object_r:mirvakd_data_file:s0", "platform-label"),
    ("file_contexts", "/data/TouchPID   u:object_r:mirvakd_data_file:s0", "data-outside-vendor"),
]


def run(policy):
    result = subprocess.run([sys.executable, CHECKER, "--neverallow", policy], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    failures = []
    status, out = run(POLICY)
    if status != 0:
        failures.append(f"the shipped policy fails:\n{out}")
    with tempfile.TemporaryDirectory() as work:
        for number, (name, line, rule) in enumerate(CASES):
            copy = os.path.join(work, str(number))
            shutil.copytree(POLICY, copy)
            with open(os.path.join(copy, name), "a", encoding="utf-8") as f:
                f.write("\n" + line + "\n")
            status, out = run(copy)
            failed = [l for l in out.splitlines() if l.startswith("FAIL NEVERALLOW ")]
            if status != 1 or not any(l.split()[2] == rule for l in failed):
                failures.append(f"'{line}' in {name} does not fail {rule} (status {status}):\n{out}")
    for f in failures:
        print("FAIL " + f)
    print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
