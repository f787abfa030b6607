# shellcheck shell=bash
# Sourced by the package and install checks: the paths a README table lists,
# and the comparison of a list of files with them.

# The backquoted paths in the cells of the README's table rows that `row_regex`
# picks, cell `cell` (1 is the first); {a,b} lists expanded, globs kept, the
# README's x86_64-linux-gnu read as this machine's multiarch triplet.
readme_paths() {
    local row_regex=$1 cell=$2 rows pattern
    rows=$(grep -E "$row_regex" README.md) || { echo "FAIL: README.md has no row like $row_regex" >&2; return 1; }
    set -f
    # shellcheck disable=SC2016
    for pattern in $(printf '%s\n' "$rows" | cut -d'|' -f$((cell + 1)) | grep -oE '`[^`]+`' | tr -d '`'); do
        expand_braces "${pattern//x86_64-linux-gnu/$(dpkg-architecture -qDEB_HOST_MULTIARCH)}"
    done
    set +f
}

# A path with {a,b} lists, one path a line for each choice (text, never run).
expand_braces() {
    local list='^([^{]*)[{]([^}]*)[}](.*)$' choice
    local -a choices
    if [[ $1 =~ $list ]]; then
        local before=${BASH_REMATCH[1]} after=${BASH_REMATCH[3]}
        IFS=, read -ra choices <<< "${BASH_REMATCH[2]}"
        for choice in "${choices[@]}"; do expand_braces "$before$choice$after"; done
    else
        printf '%s\n' "$1"
    fi
}

# Every file of the first list matches a pattern of the second, and every
# pattern matches a file: compare_paths WHAT FILES_FILE PATTERNS_FILE
compare_paths() {
    local what=$1 f pat matched status=0
    local -a files patterns
    mapfile -t files < "$2"
    mapfile -t patterns < "$3"
    for f in "${files[@]}"; do
        matched=no
        for pat in "${patterns[@]}"; do
            # shellcheck disable=SC2053
            [[ $f == $pat ]] && matched=yes && break
        done
        [[ $matched == yes ]] || { echo "FAIL: $what holds $f, which the README does not list" >&2; status=1; }
    done
    for pat in "${patterns[@]}"; do
        matched=no
        for f in "${files[@]}"; do
            # shellcheck disable=SC2053
            [[ $f == $pat ]] && matched=yes && break
        done
        [[ $matched == yes ]] || { echo "FAIL: the README lists $pat in $what, which does not hold it" >&2; status=1; }
    done
    [[ $status -eq 0 ]] && echo "$what: ${#files[@]} files, as the README lists them"
    return $status
}
