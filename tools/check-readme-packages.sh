#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries the README's two commands, each in a minimal Debian 12 root that
# holds only the packages the README names for it: a root made with
# debootstrap (variant minbase) from this machine's package source, the
# packages installed with apt-get, a fresh clone of this checkout copied in,
# the command run. Needs root, debootstrap and the package source; takes some
# minutes.
#   tools/check-readme-packages.sh [WORK_DIR]      (default /tmp/qve-readme-roots)
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/qve-readme-roots}

# The packages, as the README names them: "The first command needs `...`"
# and "The second also needs `...`".
readme=$(tr '\n' ' ' <"$project/README.md")
first=$(sed -n 's/.*The first command needs `\([^`]*\)`.*/\1/p' <<<"$readme")
second=$(sed -n 's/.*The second also *needs `\([^`]*\)`.*/\1/p' <<<"$readme")
command1=$(sed -n '5p' "$project/README.md" | sed 's/^ *//')
command2=$(sed -n '9p' "$project/README.md" | sed 's/^ *//')
if [ -z "$first" ] || [ -z "$second" ] || [ -z "$command1" ] || [ -z "$command2" ]; then
    echo "cannot read the commands and their packages from the README" >&2
    exit 2
fi
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$work"
base="$work/base"
if [ ! -x "$base/usr/bin/apt-get" ]; then
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log"; exit 1; }
fi

status=0
try() { # NAME PACKAGES COMMAND
    local root="$work/$1"
    rm -rf "$root"
    cp -a "$base" "$root"
    mount -t proc proc "$root/proc"
    trap 'umount "$root/proc" 2>/dev/null || true' RETURN
    echo "=== $1: packages: $2"
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
    # shellcheck disable=SC2086
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends $2 >"$root.apt.log" 2>&1 ||
        { tail -n 20 "$root.apt.log"; return 1; }
    git clone -q "$project" "$root/src"
    echo "=== $1: $3"
    if chroot "$root" sh -c "cd /src && $3" >"$root.log" 2>&1; then
        echo "=== $1: passed ($(grep -E 'tests passed|example client done' "$root.log" | tail -n 1))"
    else
        tail -n 30 "$root.log"
        echo "=== $1: FAILED (whole output in $root.log)"
        return 1
    fi
}
try command1 "$first" "$command1" || status=1
try command2 "$first $second" "$command2" || status=1
exit $status
