#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine: wine-run.sh WINE PROGRAM [ARGUMENTS...].
# Now and then, when many wine processes start at once, wine fails to start
# one: it exits with an error before the program has written a byte. Only
# then is the program run once more; whatever the program itself does, its
# output and its exit status, is passed on as it is.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
status=0
for attempt in 1 2; do
    "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ -s "$out" ]; then
        break
    fi
    echo "wine-run.sh: ${2:-?} exited with status $status before writing anything (attempt $attempt)" >&2
done
exit "$status"
