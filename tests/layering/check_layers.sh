#!/bin/sh
# Fails when code below the windows includes a widget header (a header of
# the QtWidgets module) or anything from ui/.
# Usage: check_layers.sh <source root> <QtWidgets include folder>
root="${1:?source root}"
widgets="${2:?QtWidgets include folder}"
[ -d "$widgets" ] || { echo "no QtWidgets include folder: $widgets"; exit 2; }
dirs=""
for dir in src/core src/platform src/store src/net src/transfer src/watch src/sync src/resources; do
    [ -d "$root/$dir" ] && dirs="$dirs $root/$dir"
done
[ -n "$dirs" ] || { echo "no source folder below the windows"; exit 2; }
# shellcheck disable=SC2086
find $dirs \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z | xargs -0 awk -v list="$(ls "$widgets")" '
BEGIN {
    n = split(list, names, "\n")
    for (i = 1; i <= n; ++i)
        widget[names[i]] = 1
}
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    inc = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc)
    sub(/[>"].*$/, "", inc)
    if (inc ~ /^ui\// || inc ~ /^ui_.*\.h$/ || inc ~ /^QtWidgets(\/|$)/ || (inc in widget)) {
        print FILENAME ":" FNR ": includes " inc
        bad = 1
    }
}
END {
    if (bad)
        exit 1
    print "no widget or ui/ include below the windows"
}'
