#!/usr/bin/env python3
"""Checks the integration files in android/ and linux/ against what the daemon
and the formats they are written for expect. Prints one line per check and
exits non-zero when any fails."""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


checked = 0


def check(ok, what):
    global checked
    checked += 1
    if not ok:
        print("FAIL " + what)
        failures.append(what)


def read(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return f.read()


def header_constant(rel, name):
    m = re.search(r"constexpr\s+\w+\s+" + name + r"\s*=\s*(0x[0-9A-Fa-f]+|\d+)", read(rel))
    return int(m.group(1), 0) if m else None


# Properties of Android's input device configuration format that apply to a
# touch screen and its pen (touch devices, keyboards, cursors, device class).
IDC_PROPERTIES = {
    "device.internal", "touch.deviceType", "touch.orientationAware", "touch.gestureMode",
    "touch.displayId", "touch.size.calibration", "touch.size.scale", "touch.size.bias",
    "touch.size.isSummed", "touch.pressure.calibration", "touch.pressure.scale",
    "touch.orientation.calibration", "touch.distance.calibration", "touch.distance.scale",
    "touch.coverage.calibration", "cursor.mode", "cursor.orientationAware", "keyboard.layout",
    "keyboard.characterMap", "keyboard.orientationAware", "keyboard.builtIn",
}
IDC_VALUES = {
    "touch.deviceType": {"touchScreen", "touchPad", "pointer", "default"},
    "touch.gestureMode": {"pointer", "spots", "default"},
    "touch.size.calibration": {"none", "geometric", "diameter", "area", "default"},
    "touch.pressure.calibration": {"none", "physical", "amplitude", "default"},
    "touch.orientation.calibration": {"none", "interpolated", "vector", "default"},
    "touch.distance.calibration": {"none", "scaled", "default"},
    "touch.coverage.calibration": {"none", "box", "default"},
    "device.internal": {"0", "1"},
    "touch.orientationAware": {"0", "1"},
}


def idc_properties(rel):
    props = {}
    for number, line in enumerate(read(rel).splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        m = re.fullmatch(r"([A-Za-z][A-Za-z0-9_.]*)\s*=\s*([^\s\\\"]+)", line)
        check(m is not None, f"{rel}:{number}: a 'property = value' assignment")
        if not m:
            continue
        name, value = m.groups()
        check(name in IDC_PROPERTIES, f"{rel}:{number}: {name} is a documented property")
        if name in IDC_VALUES:
            check(value in IDC_VALUES[name], f"{rel}:{number}: {name} = {value} is an accepted value")
        props[name] = value
    return props


def check_idc():
    vendor = header_constant("src/report/UinputDevice.h", "kVirtualVendor")
    for product_name in ("kTouchProduct", "kPenProduct"):
        product = header_constant("src/report/UinputDevice.h", product_name)
        rel = f"android/Vendor_{vendor:04x}_Product_{product:04x}.idc"
        check(os.path.exists(os.path.join(ROOT, rel)), f"{rel} names the vendor and product of the daemon's device")
        if not os.path.exists(os.path.join(ROOT, rel)):
            continue
        props = idc_properties(rel)
        check(props.get("touch.deviceType") == "touchScreen", f"{rel}: touch.deviceType = touchScreen")
        check(props.get("device.internal") == "1", f"{rel}: device.internal = 1")
        check(props.get("touch.orientationAware") == "1", f"{rel}: touch.orientationAware = 1")


def check_rc():
    rc = read("android/mirvakd.rc")
    bp = read("Android.bp")
    service = re.search(r"^service\s+mirvakd\s+(\S+)(.*)$", rc, re.M)
    check(service is not None, "android/mirvakd.rc declares the service mirvakd")
    if not service:
        return
    path, args = service.group(1), service.group(2).split()
    installed = "/vendor/bin/MirvakD" if re.search(r"vendor:\s*true", bp) else "/system/bin/MirvakD"
    check(path == installed, f"the service runs {installed}, where Android.bp installs MirvakD (got {path})")
    check("-n" in args, "the service starts MirvakD with -n (foreground, supervised by init)")
    check(re.search(r"^\s+user\s+root\s*$", rc, re.M) is not None, "the service runs as user root")
    check(re.search(r"^on\s+post-fs-data\s*\n(\s+mkdir\s.*\n)*\s+start\s+mirvakd", rc, re.M) is not None,
          "the service starts once /data is mounted (post-fs-data)")
    state = args[args.index("-s") + 1] if "-s" in args[:-1] else ""
    check(state.startswith("/data/vendor/"), f"the service keeps its files in /data/vendor (-s {state})")
    mkdir = re.search(r"^on\s+post-fs-data\s*\n(?:\s+\S.*\n)*?\s+mkdir\s+(\S+)\s.*\n(?:\s+\S.*\n)*?\s+start\s+mirvakd",
                      rc + "\n", re.M)
    check(mkdir is not None and mkdir.group(1) == state, "mirvakd.rc creates the state directory before the start")
    labelled = any(re.fullmatch(line.split()[0], state) for line in read("android/sepolicy/file_contexts").splitlines()
                   if line.strip() and not line.startswith("#"))
    check(labelled, "android/sepolicy/file_contexts labels the state directory")
    check('"android/mirvakd.rc"' in bp and '"liblog"' in bp, "Android.bp installs the .rc file and links liblog")
    types = set(re.findall(r"^(\w+)\s*\{", bp, re.M))
    check(types <= {"cc_binary", "prebuilt_usr_idc", "prebuilt_etc"},
          f"Android.bp uses cc_binary, prebuilt_usr_idc and prebuilt_etc only ({sorted(types)})")
    check("../" not in bp and "relative_install_path" not in bp, "Android.bp names no path outside its folders")
    for idc in re.findall(r'"(android/[^"]+\.idc)"', bp):
        module = re.search(r"(\w+)\s*\{[^}]*\"" + re.escape(idc) + '"', bp)
        check(module is not None and module.group(1) == "prebuilt_usr_idc", f"Android.bp installs {idc} "
              "with prebuilt_usr_idc (into /vendor/usr/idc)")
    for line in read("android/ueventd.rc").splitlines():
        if line.strip() and not line.startswith("#"):
            check(re.fullmatch(r"/dev/\S+\s+0[0-7]{3}\s+\w+\s+\w+", line.strip()) is not None,
                  f"ueventd.rc: '{line.strip()}' is 'node mode user group'")


def check_ports():
    rel = "android/input-port-associations.xml"
    try:
        tree = ET.parse(os.path.join(ROOT, rel))
    except ET.ParseError as e:
        check(False, f"{rel} is well-formed XML ({e})")
        return
    ports = tree.getroot().findall("port")
    check(tree.getroot().tag == "ports" and len(ports) == 2, f"{rel}: two <port> entries under <ports>")
    check(all(p.get("input", "").endswith("/touch") and p.get("display") for p in ports),
          f"{rel}: each port names a display and a touch device's phys")


def check_systemd(binary):
    unit = read("linux/mirvakd.service.in")
    check(re.search(r"^Type=simple$", unit, re.M) is not None, "mirvakd.service: Type=simple")
    check(re.search(r"^ExecStart=@MIRVAK_DAEMON_PATH@ -n -s /var/lib/mirvakd$", unit, re.M) is not None,
          "mirvakd.service: ExecStart=<the installed daemon> -n -s /var/lib/mirvakd")
    check(re.search(r"^StateDirectory=mirvakd$", unit, re.M) is not None,
          "mirvakd.service: StateDirectory=mirvakd, the folder of -s")
    check("/data" not in unit, "mirvakd.service: nothing in /data on Linux")
    check(re.search(r"^Restart=on-failure$", unit, re.M) is not None, "mirvakd.service: Restart=on-failure")
    analyze = "/usr/bin/systemd-analyze"
    if binary and os.path.exists(analyze):
        with tempfile.TemporaryDirectory() as d:
            copy = os.path.join(d, "mirvakd.service")
            with open(copy, "w", encoding="utf-8") as f:
                f.write(unit.replace("@MIRVAK_DAEMON_PATH@", binary))
            # The unit's Documentation= names the pages of man/, found as man would.
            for page, section in (("MirvakD.8", "man8"), ("mirvakctl.1", "man1")):
                os.makedirs(os.path.join(d, "man", section), exist_ok=True)
                with open(os.path.join(d, "man", section, page), "w", encoding="utf-8") as f:
                    f.write(read("man/" + page))
            env = dict(os.environ, MANPATH=os.path.join(d, "man"))
            run = subprocess.run([analyze, "verify", copy], capture_output=True, text=True, env=env)
            problems = [l for l in (run.stderr + run.stdout).splitlines() if "mirvakd.service" in l]
            check(run.returncode == 0 and not problems, "systemd-analyze verify mirvakd.service " + " ".join(problems))


UDEV_MATCH = re.compile(r'(KERNEL|SUBSYSTEM|ATTRS\{[a-zA-Z_]+\}|ENV\{[A-Z_]+\})=="[^"]*"')
UDEV_ASSIGN = re.compile(r'(MODE|GROUP|OWNER|ENV\{[A-Z_]+\})="[^"]*"')


def check_udev():
    rel = "linux/70-mirvakd.rules"
    for number, line in enumerate(read(rel).splitlines(), 1):
        line = line.strip()
        # A commented example rule is checked as the rule it becomes.
        example = re.match(r"#(SUBSYSTEM|KERNEL)==", line) is not None
        if example:
            line = line[1:]
        if not line or line.startswith("#"):
            continue
        check(example or "ATTRS{phys}" not in line,
              f"{rel}:{number}: a panel's binding by its phys is an example, shipped commented")
        parts = [p.strip() for p in line.split(",")]
        ok = all(UDEV_MATCH.fullmatch(p) or UDEV_ASSIGN.fullmatch(p) for p in parts)
        ok = ok and any(UDEV_ASSIGN.fullmatch(p) for p in parts)
        check(ok, f"{rel}:{number}: matches and assignments in udev's rule syntax")


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
    check_idc()
    check_rc()
    check_ports()
    check_systemd(binary)
    check_udev()
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
