#!/bin/sh
# Fails when a folder under src/ includes a header of a folder it may not
# use, or when code below the windows reaches the process-wide settings, the
# window state or the notice sink. Every include is resolved to the file it
# names: "dir/File.h" relative to the including file or to src/, a bare
# "File.h" in the including file's folder first, else wherever under src/ a
# file of that name lives (the include folders of the components make such
# names resolve across folders). Includes that name no file under src/ (Qt,
# the system, generated forms) are not ours to check.
# Usage: check_includes.sh <source root>
root="${1:?source root}"
[ -d "$root/src" ] || { echo "no src folder under $root"; exit 2; }
cd "$root" || exit 2

# Per folder, the folders it may include besides itself. A folder missing
# here fails the check: a new folder needs its place in the layers.
rules='
core:
platform: core
resources:
store: core platform resources
net: core platform store
transfer: core platform store
watch: core platform store
sync/common: core platform store net transfer watch
sync/personal: core platform store net transfer watch sync/common
sync/group: core platform store net transfer watch sync/common
ui/common: core resources store
ui/setup: core platform resources store net ui/common
ui/share: core platform resources store ui/common
ui/main: core platform resources store net transfer watch sync/common sync/personal sync/group ui/common ui/setup
app: core platform ui/main ui/share ui/common
updater: core platform transfer
'

# Below the windows nothing reaches these; the files listed after them are
# where they are defined.
reached='ZelSettings::current|UiState::instance|NoticeSink::instance'
below='core platform resources store net transfer watch sync'
# shellcheck disable=SC2016
exceptions='
src/core/ZelSettings.h          defines ZelSettings::current
src/core/NoticeSink.cpp         defines NoticeSink::instance
'

find src \( -name '*.h' -o -name '*.cpp' \) | sort > "${TMPDIR:-/tmp}/zel_includes_files.$$"
files="${TMPDIR:-/tmp}/zel_includes_files.$$"
trap 'rm -f "$files"' EXIT

status=0
# shellcheck disable=SC2046
xargs awk -v rules="$rules" -v filelist="$files" '
function folder(path,   n, p) {
    # src/sync/x/File.h -> sync/x, src/ui/x/File.h -> ui/x, src/x/.../File.h -> x
    n = split(path, p, "/")
    if ((p[2] == "sync" || p[2] == "ui") && n > 3)
        return p[2] "/" p[3]
    return p[2]
}
function dirname(path) {
    sub(/\/[^\/]*$/, "", path)
    return path
}
function normal(path,   n, p, out, i, k, q) {
    n = split(path, p, "/")
    k = 0
    for (i = 1; i <= n; ++i) {
        if (p[i] == "." || p[i] == "")
            continue
        if (p[i] == ".." && k > 0) { --k; continue }
        q[++k] = p[i]
    }
    out = q[1]
    for (i = 2; i <= k; ++i)
        out = out "/" q[i]
    return out
}
BEGIN {
    while ((getline line < filelist) > 0) {
        exists[line] = 1
        base = line
        sub(/^.*\//, "", base)
        if (base in seen)
            named[base] = ""   # a name found twice resolves to no one file
        else
            named[base] = line
        seen[base] = 1
    }
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; ++i) {
        if (lines[i] !~ /:/)
            continue
        split(lines[i], kv, ":")
        known[kv[1]] = 1
        m = split(kv[2], deps, " ")
        for (j = 1; j <= m; ++j)
            allowed[kv[1] SUBSEP deps[j]] = 1
    }
}
FNR == 1 {
    from = folder(FILENAME)
    if (!(from in known) && !(from in told)) {
        print FILENAME ": folder " from " has no place in the layers"
        told[from] = 1
        bad = 1
    }
}
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    inc = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc)
    sub(/[>"].*$/, "", inc)
    target = ""
    here = normal(dirname(FILENAME) "/" inc)
    if (here in exists)
        target = here
    else if (("src/" inc) in exists)
        target = "src/" inc
    else if (inc !~ /\// && (inc in named))
        target = named[inc]
    if (target == "")
        next
    to = folder(target)
    if (to != from && !((from SUBSEP to) in allowed)) {
        print FILENAME ":" FNR ": " from " may not include " to " (" inc ")"
        bad = 1
    }
}
END {
    if (bad)
        exit 1
}' < "$files" || status=1

for layer in $below; do
    [ -d "src/$layer" ] || continue
    grep -rnE --include='*.h' --include='*.cpp' "$reached" "src/$layer" | while IFS= read -r hit; do
        file=${hit%%:*}
        if ! printf '%s\n' "$exceptions" | awk -v f="$file" '$1 == f { found = 1 } END { exit !found }'; then
            echo "$hit: reached below the windows"
            echo x
        fi
    done
done | { hits=$(cat); [ -z "$hits" ] || { printf '%s\n' "$hits" | grep -v '^x$'; exit 1; }; } || status=1

[ "$status" -eq 0 ] && echo "every include within the layers; nothing below the windows reaches a process-wide object"
exit "$status"
