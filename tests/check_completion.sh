#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of qve-setup completes commands, each command's
# options and paths; the zsh one parses (when zsh is there).
set -euo pipefail
bash_completion=$1
zsh_completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch QVESetup.txt
# shellcheck source=/dev/null
source "$bash_completion"
complete_line() { # expected words...
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qve_setup
    local got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "completing '$*': got '$got', expected '$expected'" >&2
        exit 1
    fi
}
complete_line "check" qve-setup ch
complete_line "--help" qve-setup --h
complete_line "--setup --shown --separator" qve-setup list --s
complete_line "backslash" qve-setup list --separator b
complete_line "--tree" qve-setup check --t
complete_line "QVESetup.txt" qve-setup explain --setup Q
complete_line "QVESetup.txt" qve-setup list --setup = Q
if command -v zsh >/dev/null; then
    zsh -n "$zsh_completion"
fi
echo "completion ok"
