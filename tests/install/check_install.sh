#!/bin/sh
# Stages "cmake --install" of a build (DESTDIR) under two prefixes and checks
# what an integrator gets: every file in its place, the unit's ExecStart
# naming the daemon where this install put it, the unit as installed passing
# "systemd-analyze verify" inside the staged root, and the example settings
# file clean for the staged mirvakctl.
#     check_install.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/mirvak-install.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() {
    echo "FAIL $*"
    status=1
}

for prefix in /usr /opt/mirvak; do
    stage="$work/stage$(echo "$prefix" | tr / _)"
    if ! DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
        cat "$work/log"
        fail "cmake --install --prefix $prefix"
        continue
    fi
    unit="$prefix/lib/systemd/system/mirvakd.service"
    for file in "$prefix/sbin/MirvakD" "$prefix/bin/mirvakctl" "$prefix/share/man/man8/MirvakD.8" \
        "$prefix/share/man/man1/mirvakctl.1" "$unit" "$prefix/lib/udev/rules.d/70-mirvakd.rules" \
        "$prefix/share/doc/MirvakD/MirvakA.ini.example"; do
        [ -f "$stage$file" ] || fail "$prefix: $file is not installed"
    done
    grep -qx "ExecStart=$prefix/sbin/MirvakD -n -s /var/lib/mirvakd" "$stage$unit" ||
        fail "$prefix: the unit's ExecStart does not name $prefix/sbin/MirvakD: $(grep ExecStart= "$stage$unit")"
    grep -qx "StateDirectory=mirvakd" "$stage$unit" || fail "$prefix: the unit has no StateDirectory=mirvakd"
    if grep -q '^[^#]*ATTRS{phys}' "$stage$prefix/lib/udev/rules.d/70-mirvakd.rules"; then
        fail "$prefix: the udev rules bind a panel by its phys; the two-panel example must stay commented"
    fi
    "$stage$prefix/bin/mirvakctl" --state-dir /nonexistent check \
        "$stage$prefix/share/doc/MirvakD/MirvakA.ini.example" >"$work/check" 2>&1 ||
        fail "$prefix: the example settings file is not clean: $(cat "$work/check")"

    # systemd reads the staged root as its own; the base units that every
    # service depends on (sysinit.target, ...) come from this machine, copied
    # beside the installed unit without replacing it.
    if command -v systemd-analyze >/dev/null 2>&1; then
        verify="$work/verify"
        rm -rf "$verify"
        cp -a "$stage" "$verify"
        mkdir -p "$verify/usr/lib/systemd/system"
        for dir in /usr/lib/systemd/system /lib/systemd/system; do
            [ -d "$dir" ] && cp -rn "$dir/." "$verify/usr/lib/systemd/system/"
        done
        if [ "$prefix" != /usr ]; then
            mkdir -p "$verify/etc/systemd/system"
            cp "$stage$unit" "$verify/etc/systemd/system/"
        fi
        if ! MANPATH="$verify$prefix/share/man" systemd-analyze verify --root="$verify" "$unit" >"$work/verify.log" 2>&1; then
            fail "$prefix: systemd-analyze verify $unit: $(cat "$work/verify.log")"
        fi
    else
        fail "systemd-analyze is missing (scripts/setup installs systemd)"
    fi
done
[ $status -eq 0 ] && echo "the staged install is complete and its unit verifies"
exit $status
