# Shared steps of the VM tier (sourced by run, scripts/demo and
# bench/latency): tools check, guest kernel, builds, initramfs, one boot.
# Everything lands under $SYS_WORK; nothing is installed on the host.
#
# Two guest machines, chosen by MIRVAK_SYSTEM_ARCH:
#   x86 (default)  the 32-bit x86 daemon on Debian's amd64 kernel in
#                  qemu-system-x86_64; console on ttyS0, the daemon's UART
#                  ttyS1 wired to the controller's ttyS2.
#   arm            the ARMv5TE daemon on Debian's armhf (armmp) kernel in
#                  qemu-system-arm -M virt -cpu cortex-a15, with an armhf
#                  busybox; console on the virtio console hvc0, so the
#                  board's one PL011 UART (ttyAMA0) is the daemon's line,
#                  wired to a PCI 16550 UART (ttyS0) for the controller.

SYS_ROOT=${SYS_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
SYS_ARCH=${MIRVAK_SYSTEM_ARCH:-x86}
case $SYS_ARCH in
    x86)
        SYS_WORK=${MIRVAK_SYSTEM_DIR:-$SYS_ROOT/build-system-vm}
        SYS_TARGET=i686-linux-gnu
        SYS_QEMU=qemu-system-x86_64
        SYS_KERNEL_META=linux-image-amd64
        SYS_KIMAGE_NAME=vmlinux
        # The guest's console, its module list and the two ends of its UART.
        SYS_GUEST_CONSOLE=/dev/ttyS0
        SYS_GUEST_CONSOLE_MODULES=""
        SYS_GUEST_DAEMON_TTY=/dev/ttyS1
        SYS_GUEST_SIM_TTY=/dev/ttyS2
        ;;
    arm)
        SYS_WORK=${MIRVAK_SYSTEM_DIR:-$SYS_ROOT/build-system-vm-arm}
        SYS_TARGET=arm-linux-gnueabi
        SYS_QEMU=qemu-system-arm
        SYS_KERNEL_META=linux-image-armmp:armhf
        SYS_KIMAGE_NAME=zImage
        # virtio_console is a module in the armmp kernel: init loads it
        # (over virtio-mmio) before anything else and then writes to hvc0.
        SYS_GUEST_CONSOLE=/dev/hvc0
        SYS_GUEST_CONSOLE_MODULES="virtio_mmio virtio_console"
        SYS_GUEST_DAEMON_TTY=/dev/ttyAMA0
        SYS_GUEST_SIM_TTY=/dev/ttyS0
        ;;
    *)
        echo "[system] MIRVAK_SYSTEM_ARCH must be x86 or arm, not $SYS_ARCH" >&2
        return 1 2>/dev/null || exit 1
        ;;
esac
SYS_KDIR=$SYS_WORK/kernel
SYS_KIMAGE=$SYS_KDIR/$SYS_KIMAGE_NAME
# An existing cross build of the tree may be reused (scripts/test has one).
SYS_CROSS=${MIRVAK_SYSTEM_CROSS_DIR:-$SYS_WORK/$SYS_TARGET}
SYS_INITRD=$SYS_WORK/initramfs.cpio
SYS_TIMEOUT=${MIRVAK_SYSTEM_TIMEOUT:-150}
# The modules every scenario needs, loaded in this order.
SYS_GUEST_MODULES="hid uhid hid-generic hid-multitouch evdev uinput"

sys_log() { echo "[system] $*" >&2; }

# Prints the missing host tools (nothing when all are there).
sys_missing_tools() {
    local t tools="$SYS_QEMU cpio depmod dpkg apt-get apt-cache python3 timeout $SYS_TARGET-g++ cmake"
    [ "$SYS_ARCH" = arm ] && tools="$tools qemu-arm"
    for t in $tools; do
        command -v "$t" >/dev/null 2>&1 || echo "$t"
    done
    if [ "$SYS_ARCH" = arm ]; then
        dpkg --print-foreign-architectures 2>/dev/null | grep -qx armhf || echo "dpkg-architecture-armhf"
    elif command -v busybox >/dev/null 2>&1; then
        ldd "$(command -v busybox)" >/dev/null 2>&1 && echo "busybox-static"
    else
        echo "busybox-static"
    fi
}

# Fetches one Debian package of any architecture into $SYS_KDIR/dl (kept
# between runs) and unpacks it into $2. Never installs it.
sys_fetch_unpack() {
    local pkg=$1 dest=$2 name=${1%%:*}
    mkdir -p "$SYS_KDIR/dl"
    if ! ls "$SYS_KDIR/dl/${name}"_*.deb >/dev/null 2>&1; then
        sys_log "fetching $pkg"
        (cd "$SYS_KDIR/dl" && apt-get download "$pkg" >/dev/null 2>&1) || {
            sys_log "apt-get download $pkg failed"
            return 1
        }
    fi
    dpkg -x "$(ls "$SYS_KDIR/dl/${name}"_*.deb | head -n 1)" "$dest"
}

# The guest's busybox: the host's static one on x86, Debian's armhf
# busybox-static on ARM.
sys_busybox() {
    if [ "$SYS_ARCH" = x86 ]; then
        command -v busybox
        return
    fi
    local bb=$SYS_KDIR/busybox/bin/busybox
    if [ ! -x "$bb" ]; then
        rm -rf "$SYS_KDIR/busybox"
        sys_fetch_unpack busybox-static:armhf "$SYS_KDIR/busybox" >&2 || return 1
    fi
    echo "$bb"
}

# Fetches the Debian kernel package that the architecture's meta package
# ($SYS_KERNEL_META) depends on and unpacks it into the build tree (never
# into the host's /boot), with the module index made by depmod -b; on x86
# the vmlinux is taken out of the bzImage, on ARM qemu boots the zImage.
sys_prepare_kernel() {
    if [ -f "$SYS_KIMAGE" ] && [ -f "$SYS_KDIR/version" ]; then
        return 0
    fi
    mkdir -p "$SYS_KDIR/dl"
    local pkg
    pkg=$(apt-cache depends "$SYS_KERNEL_META" 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    if [ -z "$pkg" ]; then
        sys_log "no kernel package found behind $SYS_KERNEL_META (run scripts/setup, which runs apt-get update)"
        return 1
    fi
    rm -rf "$SYS_KDIR/root"
    sys_fetch_unpack "$pkg" "$SYS_KDIR/root" || return 1
    local moddir kver
    moddir=$(ls -d "$SYS_KDIR"/root/lib/modules/* "$SYS_KDIR"/root/usr/lib/modules/* 2>/dev/null | head -n 1)
    kver=$(basename "$moddir")
    if [ "$moddir" != "$SYS_KDIR/root/lib/modules/$kver" ]; then
        mkdir -p "$SYS_KDIR/root/lib/modules"
        ln -sfn "$moddir" "$SYS_KDIR/root/lib/modules/$kver"
    fi
    depmod -b "$SYS_KDIR/root" "$kver" || return 1
    if [ "$SYS_ARCH" = x86 ]; then
        python3 "$SYS_ROOT/tests/system/extract_vmlinux.py" "$SYS_KDIR/root/boot/vmlinuz-$kver" "$SYS_KIMAGE" || return 1
    else
        cp "$SYS_KDIR/root/boot/vmlinuz-$kver" "$SYS_KIMAGE" || return 1
    fi
    echo "$kver" >"$SYS_KDIR/version"
}

# The modules of $SYS_KDIR's kernel that the names in $@ need, each after
# what it depends on (from modules.dep), each once, as paths below the
# modules directory.
sys_module_closure() {
    local kver dep
    kver=$(cat "$SYS_KDIR/version")
    dep="$SYS_KDIR/root/lib/modules/$kver/modules.dep"
    python3 - "$dep" "$@" <<'PY'
import re, sys
deps = {}
for line in open(sys.argv[1]):
    mod, _, rest = line.partition(":")
    deps[mod] = rest.split()
by_name = {re.sub(r"\.ko(\..*)?$", "", m.rsplit("/", 1)[-1]).replace("_", "-"): m for m in deps}
order = []
def add(m):
    if m in order:
        return
    for d in reversed(deps.get(m, [])):
        add(d)
    order.append(m)
for name in sys.argv[2:]:
    m = by_name.get(name.replace("_", "-"))
    if m is None:
        print("[system] %s is no module of this kernel (built in or missing)" % name, file=sys.stderr)
        continue
    add(m)
print("\n".join(order))
PY
}

# Builds the daemon and the guest programs, static, from the cross build
# of the guest's architecture. Sets SYS_HAVE_DAEMON to 1 when MirvakD linked.
sys_build() {
    SYS_HAVE_DAEMON=0
    mkdir -p "$SYS_CROSS"
    if [ ! -f "$SYS_CROSS/CMakeCache.txt" ]; then
        cmake -S "$SYS_ROOT" -B "$SYS_CROSS" -DCMAKE_BUILD_TYPE="${MIRVAK_SYSTEM_BUILD_TYPE:-Release}" \
            -DCMAKE_TOOLCHAIN_FILE="$SYS_ROOT/cmake/toolchains/$SYS_TARGET.cmake" >"$SYS_WORK/cmake-configure.log" 2>&1 || {
            sys_log "configuring the $SYS_TARGET build failed (see $SYS_WORK/cmake-configure.log)"
            return 1
        }
    fi
    local jobs
    jobs=$(nproc 2>/dev/null || echo 2)
    cmake --build "$SYS_CROSS" --target mirvak-systest mirvak-sim-serial mirvakctl -j"$jobs" >"$SYS_WORK/build-guest.log" 2>&1 || {
        sys_log "building the guest programs failed (see $SYS_WORK/build-guest.log)"
        tail -n 20 "$SYS_WORK/build-guest.log" >&2
        return 1
    }
    if cmake --build "$SYS_CROSS" --target MirvakD -j"$jobs" >"$SYS_WORK/build-daemon.log" 2>&1; then
        SYS_HAVE_DAEMON=1
    else
        sys_log "MirvakD ($SYS_TARGET) did not build; scenarios that need it will fail (see $SYS_WORK/build-daemon.log)"
    fi
}

# The host's libinput front end and its debug-events and list-devices tools
# with their libraries, the loader, the device quirks and the libwacom data,
# at their own paths: the libinput scenarios let libinput judge the devices.
sys_copy_libinput() {
    local tree=$1 p lib d
    [ -x /usr/bin/libinput ] || return 0
    for p in /usr/bin/libinput /usr/libexec/libinput/libinput-debug-events /usr/libexec/libinput/libinput-list-devices; do
        [ -x "$p" ] || continue
        mkdir -p "$tree$(dirname "$p")"
        cp "$p" "$tree$p"
        for lib in $(ldd "$p" | grep -o '/[^ ]*'); do
            [ -e "$tree$lib" ] && continue
            mkdir -p "$tree$(dirname "$lib")"
            cp -L "$lib" "$tree$lib"
        done
    done
    for d in /usr/share/libinput /usr/share/libwacom; do
        [ -d "$d" ] && mkdir -p "$tree$(dirname "$d")" && cp -r "$d" "$tree$d"
    done
}

# strace and what it loads on armhf (Debian 12).
SYS_ARM_STRACE_PACKAGES="strace libc6 libgcc-s1 libdw1 libelf1 libunwind8 zlib1g liblzma5 libbz2-1.0 libzstd1"

# strace for the guest (the policy-trace scenario records the daemon's
# accesses with it), with the libraries it loads: the host's on x86 (the
# guest kernel runs x86-64 programs too); on ARM Debian's armhf strace,
# fetched and unpacked like the kernel. Returns 1 when there is none.
sys_copy_strace() {
    local tree=$1 lib
    if [ "$SYS_ARCH" = x86 ]; then
        command -v strace >/dev/null 2>&1 || return 1
        cp "$(command -v strace)" "$tree/bin/strace" || return 1
        for lib in $(ldd "$(command -v strace)" | grep -o '/[^ ]*'); do
            mkdir -p "$tree$(dirname "$lib")"
            cp -L "$lib" "$tree$lib"
        done
        return 0
    fi
    local root=$SYS_KDIR/strace p
    if [ ! -x "$root/usr/bin/strace" ]; then
        rm -rf "$root"
        for p in $SYS_ARM_STRACE_PACKAGES; do
            sys_fetch_unpack "$p:armhf" "$root" || return 1
        done
    fi
    cp "$root/usr/bin/strace" "$tree/bin/strace" || return 1
    # The loader and every shared library of the unpacked packages.
    (cd "$root" && find lib usr/lib -name '*.so*' \( -type f -o -type l \) 2>/dev/null) | while read -r lib; do
        mkdir -p "$tree/$(dirname "$lib")"
        cp -a "$root/$lib" "$tree/$lib"
    done
}

# Copies the modules in $2... (each after what it needs) into the guest
# tree $1 and prints their paths below the modules directory, in load order.
sys_copy_modules() {
    local tree=$1 kver m
    shift
    [ $# -gt 0 ] || return 0
    kver=$(cat "$SYS_KDIR/version")
    for m in $(sys_module_closure "$@"); do
        mkdir -p "$tree/lib/modules/$kver/$(dirname "$m")"
        cp "$SYS_KDIR/root/lib/modules/$kver/$m" "$tree/lib/modules/$kver/$m" || return 1
        echo "$m"
    done
}

# Packs the guest: busybox, the modules the scenarios load, the programs,
# and /etc/mirvak-guest.env, which tells init and the scenarios the
# machine's console, modules and the two ends of its UART.
sys_make_initramfs() {
    local tree=$SYS_WORK/initramfs kver bb
    kver=$(cat "$SYS_KDIR/version")
    bb=$(sys_busybox) || { sys_log "no busybox for the $SYS_ARCH guest"; return 1; }
    [ -n "$tree" ] && [ "$tree" != / ] || return 1
    rm -rf "$tree"
    mkdir -p "$tree"/{bin,sbin,dev,proc,sys,data,tmp,etc,lib/modules/"$kver"}
    cp "$bb" "$tree/bin/busybox"
    local applet list
    if [ "$SYS_ARCH" = arm ]; then
        list=$(qemu-arm "$tree/bin/busybox" --list)
    else
        list=$("$tree/bin/busybox" --list)
    fi
    for applet in $list; do
        [ -e "$tree/bin/$applet" ] || ln -s busybox "$tree/bin/$applet"
    done
    local console_modules modules
    console_modules=$(sys_copy_modules "$tree" $SYS_GUEST_CONSOLE_MODULES) || return 1
    modules=$(sys_copy_modules "$tree" $SYS_GUEST_MODULES) || return 1
    if [ -z "$modules" ]; then
        sys_log "the modules $SYS_GUEST_MODULES are not in the kernel package"
        return 1
    fi
    sys_copy_strace "$tree" || sys_log "no strace for the $SYS_ARCH guest: policy-trace will fail"
    # libinput only on x86: the ARM guest has no armhf libinput, and the
    # libinput scenarios are skipped there (tests/system/run).
    if [ "$SYS_ARCH" = x86 ]; then
        sys_copy_libinput "$tree"
    fi
    {
        echo "MIRVAK_ARCH=$SYS_ARCH"
        echo "MIRVAK_CONSOLE=$SYS_GUEST_CONSOLE"
        echo "MIRVAK_CONSOLE_MODULES=\"$(echo $console_modules)\""
        echo "MIRVAK_MODULES=\"$(echo $modules)\""
        echo "MIRVAK_DAEMON_TTY=$SYS_GUEST_DAEMON_TTY"
        echo "MIRVAK_SIM_TTY=$SYS_GUEST_SIM_TTY"
    } >"$tree/etc/mirvak-guest.env"
    cp "$SYS_ROOT/tests/system/vm/init" "$tree/init"
    chmod +x "$tree/init"
    cp "$SYS_CROSS/tests/sim/mirvak-systest" "$SYS_CROSS/tests/sim/mirvak-sim-serial" "$SYS_CROSS/mirvakctl" "$tree/bin/"
    if [ "${SYS_HAVE_DAEMON:-0}" = 1 ]; then
        cp "$SYS_CROSS/MirvakD" "$tree/bin/MirvakD"
    fi
    (cd "$tree" && find . | cpio -o -H newc --quiet >"$SYS_INITRD") || return 1
}

# Boots the guest once with the given scenario; console to $2. Extra
# kernel words in $3, a time limit in seconds in $4, and in $5 "suspend"
# for a scenario that suspends the guest. Returns qemu's status (124 on
# time-out); a guest that ended through its exit call gives
# (status << 1) | 1 on both machines.
#
# x86 boots the vmlinux through its PVH entry, which is 3.5 s quicker under
# TCG than the bzImage, but a guest started there triple-faults when it
# resumes from S3: a suspending scenario boots the bzImage, with S3 enabled
# on the PIIX4 (qemu leaves it off). ARM needs nothing: the armmp kernel on
# the virt board suspends to idle ("mem" is s2idle there), woken by the
# PL031's alarm.
sys_boot() {
    local scenario=$1 console=$2 extra=${3:-} limit=${4:-$SYS_TIMEOUT} boot=${5:-} sock
    sock=$(mktemp -u "${TMPDIR:-/tmp}/mirvak-uart.XXXXXX")
    local words="panic=-1 quiet loglevel=3 mirvak.scenario=$scenario $extra"
    if [ "$SYS_ARCH" = x86 ]; then
        local kimage=$SYS_KIMAGE s3=()
        if [ "$boot" = suspend ]; then
            kimage=$SYS_KDIR/root/boot/vmlinuz-$(cat "$SYS_KDIR/version")
            s3=(-global PIIX4_PM.disable_s3=0)
        fi
        # ttyS0 is the console; ttyS1 and ttyS2 are wired to each other through
        # one socket, so a controller simulated on ttyS2 sits on a real UART at
        # the far end of the daemon's ttyS1.
        timeout --kill-after=10 "$limit" qemu-system-x86_64 \
            -accel tcg,thread=multi -cpu max -smp 1 -m 512 "${s3[@]}" \
            -display none -monitor none -no-reboot \
            -kernel "$kimage" -initrd "$SYS_INITRD" \
            -append "console=ttyS0 $words" \
            -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
            -serial stdio \
            -chardev socket,id=uart1,path="$sock",server=on,wait=off -serial chardev:uart1 \
            -chardev socket,id=uart2,path="$sock" -serial chardev:uart2 \
            -net none </dev/null >"$console" 2>&1
    else
        # The console is a virtio console (hvc0); the board's PL011 (the
        # daemon's ttyAMA0) is wired through one socket to a PCI 16550 (the
        # controller's ttyS0). Semihosting from user space lets the guest
        # hand its verdict to qemu's exit status. highmem=off: without LPAE
        # the kernel cannot claim the PCI host's ECAM area above 4 GiB.
        timeout --kill-after=10 "$limit" qemu-system-arm \
            -M virt,highmem=off -cpu cortex-a15 -smp 1 -m 512 \
            -display none -monitor none -no-reboot \
            -kernel "$SYS_KIMAGE" -initrd "$SYS_INITRD" \
            -append "console=hvc0 $words" \
            -semihosting-config enable=on,target=native,userspace=on \
            -chardev stdio,id=con -device virtio-serial-device -device virtconsole,chardev=con \
            -chardev socket,id=uart1,path="$sock",server=on,wait=off -serial chardev:uart1 \
            -chardev socket,id=uart2,path="$sock" -device pci-serial,chardev=uart2 \
            -net none </dev/null >"$console" 2>&1
    fi
    local rc=$?
    rm -f "$sock"
    return $rc
}
