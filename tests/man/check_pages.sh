#!/bin/sh
# Renders each manual page with every groff warning switched on; any warning
# (or a failed render) fails the test, and so does a line that runs into
# another in the rendered page (check_lines.py), which groff does not warn of.
set -u
status=0
for page in "$@"; do
    if [ ! -s "$page" ]; then
        echo "$page: missing or empty"
        status=1
        continue
    fi
    warnings=$(groff -man -ww -z "$page" 2>&1) || status=1
    if [ -n "$warnings" ]; then
        echo "$warnings"
        status=1
    fi
    if command -v man >/dev/null 2>&1; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
        if [ -n "$warnings" ]; then
            echo "$warnings"
            status=1
        fi
    fi
    if ! python3 "$(dirname "$0")/check_lines.py" "$page"; then
        status=1
    fi
done
exit $status
