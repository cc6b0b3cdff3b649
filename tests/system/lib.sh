# Shared steps of the VM tier (sourced by run, scripts/demo and
# bench/latency): tools check, guest kernel, builds, initramfs, one boot.
# Everything lands under $SYS_WORK; nothing is installed on the host.

SYS_ROOT=${SYS_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
SYS_WORK=${MIRVAK_SYSTEM_DIR:-$SYS_ROOT/build-system-vm}
SYS_KDIR=$SYS_WORK/kernel
# An existing i686 cross build of the tree may be reused (scripts/test has one).
SYS_CROSS=${MIRVAK_SYSTEM_CROSS_DIR:-$SYS_WORK/i686}
SYS_INITRD=$SYS_WORK/initramfs.cpio
SYS_TIMEOUT=${MIRVAK_SYSTEM_TIMEOUT:-150}

sys_log() { echo "[system] $*" >&2; }

# Prints the missing host tools (nothing when all are there).
sys_missing_tools() {
    local t
    for t in qemu-system-x86_64 cpio depmod dpkg apt-get apt-cache python3 timeout i686-linux-gnu-g++ cmake; do
        command -v "$t" >/dev/null 2>&1 || echo "$t"
    done
    if command -v busybox >/dev/null 2>&1; then
        ldd "$(command -v busybox)" >/dev/null 2>&1 && echo "busybox-static"
    else
        echo "busybox-static"
    fi
}

# Fetches the Debian kernel package that linux-image-amd64 depends on and
# unpacks it into the build tree (never into the host's /boot), with the
# module index made by depmod -b and the vmlinux taken out of the bzImage.
sys_prepare_kernel() {
    if [ -f "$SYS_KDIR/vmlinux" ] && [ -f "$SYS_KDIR/version" ]; then
        return 0
    fi
    mkdir -p "$SYS_KDIR/dl"
    local pkg
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    if [ -z "$pkg" ]; then
        sys_log "no kernel package found behind linux-image-amd64 (run apt-get update)"
        return 1
    fi
    if ! ls "$SYS_KDIR/dl/${pkg}"_*.deb >/dev/null 2>&1; then
        sys_log "fetching $pkg"
        (cd "$SYS_KDIR/dl" && apt-get download "$pkg" >/dev/null 2>&1) || {
            sys_log "apt-get download $pkg failed"
            return 1
        }
    fi
    rm -rf "$SYS_KDIR/root"
    dpkg -x "$SYS_KDIR/dl/${pkg}"_*.deb "$SYS_KDIR/root" || return 1
    local moddir kver
    moddir=$(ls -d "$SYS_KDIR"/root/lib/modules/* "$SYS_KDIR"/root/usr/lib/modules/* 2>/dev/null | head -n 1)
    kver=$(basename "$moddir")
    if [ "$moddir" != "$SYS_KDIR/root/lib/modules/$kver" ]; then
        mkdir -p "$SYS_KDIR/root/lib/modules"
        ln -sfn "$moddir" "$SYS_KDIR/root/lib/modules/$kver"
    fi
    depmod -b "$SYS_KDIR/root" "$kver" || return 1
    python3 "$SYS_ROOT/tests/system/extract_vmlinux.py" "$SYS_KDIR/root/boot/vmlinuz-$kver" "$SYS_KDIR/vmlinux" || return 1
    echo "$kver" >"$SYS_KDIR/version"
}

# Builds the 32-bit x86 daemon and the guest programs (static, from the
# i686 cross build). Sets SYS_HAVE_DAEMON to 1 when MirvakD linked.
sys_build() {
    SYS_HAVE_DAEMON=0
    mkdir -p "$SYS_CROSS"
    if [ ! -f "$SYS_CROSS/CMakeCache.txt" ]; then
        cmake -S "$SYS_ROOT" -B "$SYS_CROSS" -DCMAKE_BUILD_TYPE="${MIRVAK_SYSTEM_BUILD_TYPE:-Release}" \
            -DCMAKE_TOOLCHAIN_FILE="$SYS_ROOT/cmake/toolchains/i686-linux-gnu.cmake" >"$SYS_WORK/cmake-configure.log" 2>&1 || {
            sys_log "configuring the i686 build failed (see $SYS_WORK/cmake-configure.log)"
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
        sys_log "MirvakD (i686) did not build; scenarios that need it will fail (see $SYS_WORK/build-daemon.log)"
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

# Packs the guest: busybox, the modules the scenarios load, the programs.
sys_make_initramfs() {
    local tree=$SYS_WORK/initramfs kver
    kver=$(cat "$SYS_KDIR/version")
    rm -rf "$tree"
    mkdir -p "$tree"/{bin,sbin,dev,proc,sys,data,tmp,etc,lib/modules/"$kver"}
    cp "$(command -v busybox)" "$tree/bin/busybox"
    local applet
    for applet in $("$tree/bin/busybox" --list); do
        [ -e "$tree/bin/$applet" ] || ln -s busybox "$tree/bin/$applet"
    done
    local m f
    for m in hid uhid hid-generic hid-multitouch evdev uinput; do
        f=$(find "$SYS_KDIR/root/lib/modules/$kver/" -name "$m.ko*" | head -n 1)
        [ -n "$f" ] && cp "$f" "$tree/lib/modules/$kver/"
    done
    # The host's strace with its libraries (the guest kernel runs x86-64
    # programs too): the policy-trace scenario records the daemon's accesses.
    if command -v strace >/dev/null 2>&1; then
        local s lib
        s=$(command -v strace)
        cp "$s" "$tree/bin/strace"
        for lib in $(ldd "$s" | grep -o '/[^ ]*'); do
            mkdir -p "$tree$(dirname "$lib")"
            cp -L "$lib" "$tree$lib"
        done
    fi
    sys_copy_libinput "$tree"
    cp "$SYS_ROOT/tests/system/vm/init" "$tree/init"
    chmod +x "$tree/init"
    cp "$SYS_CROSS/tests/sim/mirvak-systest" "$SYS_CROSS/tests/sim/mirvak-sim-serial" "$SYS_CROSS/mirvakctl" "$tree/bin/"
    if [ "${SYS_HAVE_DAEMON:-0}" = 1 ]; then
        cp "$SYS_CROSS/MirvakD" "$tree/bin/MirvakD"
    fi
    (cd "$tree" && find . | cpio -o -H newc --quiet >"$SYS_INITRD") || return 1
}

# Boots the guest once with the given scenario; console to $2. Extra
# kernel words in $3, a time limit in seconds in $4. Returns qemu's status (124 on time-out).
sys_boot() {
    local scenario=$1 console=$2 extra=${3:-} limit=${4:-$SYS_TIMEOUT} sock
    sock=$(mktemp -u "${TMPDIR:-/tmp}/mirvak-uart.XXXXXX")
    # ttyS0 is the console; ttyS1 and ttyS2 are wired to each other through
    # one socket, so a controller simulated on ttyS2 sits on a real UART at
    # the far end of the daemon's ttyS1.
    timeout --kill-after=10 "$limit" qemu-system-x86_64 \
        -accel tcg,thread=multi -cpu max -smp 1 -m 512 \
        -display none -monitor none -no-reboot \
        -kernel "$SYS_KDIR/vmlinux" -initrd "$SYS_INITRD" \
        -append "console=ttyS0 panic=-1 quiet loglevel=3 mirvak.scenario=$scenario $extra" \
        -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        -serial stdio \
        -chardev socket,id=uart1,path="$sock",server=on,wait=off -serial chardev:uart1 \
        -chardev socket,id=uart2,path="$sock" -serial chardev:uart2 \
        -net none </dev/null >"$console" 2>&1
    local rc=$?
    rm -f "$sock"
    return $rc
}
