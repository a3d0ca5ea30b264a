# SPDX-License-Identifier: MIT
# bash completion for qve-setup: commands, each command's options, and
# paths (files for --setup, folders or files for --tree and the operands).
_qve_setup() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "check explain list help version --help --version -V" -- "$cur")
        return
    fi
    local options
    case ${COMP_WORDS[1]} in
    check) options="--tree --separator --help -h" ;;
    explain) options="--setup --help -h" ;;
    list) options="--setup --shown --hidden --lines --separator --help -h" ;;
    *) return ;;
    esac
    # --option=VALUE: bash splits the word at '=', so the option is two back.
    if [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    if [[ $cur == -* && $prev != --setup && $prev != --tree ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    if [[ $prev == --lines ]]; then
        mapfile -t COMPREPLY < <(compgen -W "first last" -- "$cur")
        return
    fi
    if [[ $prev == --separator ]]; then
        mapfile -t COMPREPLY < <(compgen -W "slash backslash" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _qve_setup qve-setup
