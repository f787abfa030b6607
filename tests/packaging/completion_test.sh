#!/usr/bin/env bash
# The generated completions as bash-completion runs them: words typed so far in,
# what a Tab offers out. Every long option of a program's --help is offered
# after "--", values come from the option's own list, and the zsh files parse.
#   completion_test.sh DIR STRIPCHART [PRN2PNG]     (exit 77: no bash-completion)
set -u
dir=$(realpath "$1")
shift
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
set -- "${programs[@]}"
helpers=/usr/share/bash-completion/bash_completion
if [[ ! -r $helpers ]]; then
    echo "bash-completion not installed (Debian: bash-completion)"
    exit 77
fi
# shellcheck source=/dev/null
source "$helpers"
failures=0
# File names are offered from an empty directory of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Completes the words of $1 as typed up to its end; prints the offers, one a line.
offers() {
    local line=$1
    read -r -a COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "_${COMP_WORDS[0]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local line=$1 want=$2 got
    got=$(offers "$line" | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line<Tab>' offers '$got', not '$want'"
        failures=$((failures + 1))
    fi
}

# Every long option in the program's --help is offered after "--".
all_options() {
    local name=$1 program=$2 missing
    missing=$(comm -23 <("$program" --help | grep -oE '^ {1,8}(-[A-Za-z0-9], ?)?--[a-z][a-z0-9-]*' |
        grep -oE -- '--[a-z][a-z0-9-]*' | sort -u) <(offers "$name --" | sort -u))
    if [[ -n $missing ]]; then
        echo "FAIL: $name -- does not offer:" $missing  # one line of names
        failures=$((failures + 1))
    fi
}

# shellcheck source=/dev/null
source "$dir/stripchart"
all_options stripchart "$1"
expect "stripchart --pri" "--printer"
expect "stripchart --printer " "24 9"
expect "stripchart --time-labels w" "wall"
expect "stripchart --separator s" "semicolon space"
expect "stripchart --baud 1152" "115200"
expect "stripchart --title " ""
expect "stripchart -o l" "lp:"

if [[ $# -ge 2 && -n $2 ]]; then
    # shellcheck source=/dev/null
    source "$dir/prn2png"
    all_options prn2png "$2"
    expect "prn2png --ro" "--rotate"
    expect "prn2png --pins " "24 9"
fi

if command -v zsh > /dev/null; then
    for f in "$dir"/_*; do
        if ! zsh -n "$f"; then
            echo "FAIL: $f does not parse"
            failures=$((failures + 1))
        fi
    done
fi

[[ $failures -eq 0 ]] && echo "completions: every check holds"
exit $((failures > 0))
