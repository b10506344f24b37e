#!/bin/sh
# Fails on a hand-written delete expression in the program's sources: Qt
# parents or std::unique_ptr own everything. Comments, texts in quotes and
# deleted functions ("= delete") do not count.
# Usage: check_no_delete.sh <source root>
root="${1:?source root}"
find "$root/src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z | xargs -0 awk '
{
    line = $0
    gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
    sub(/\/\/.*$/, "", line)
    if (line ~ /=[ \t]*delete/)
        next
    if (line ~ /(^|[^A-Za-z0-9_])delete(\[\])?([ \t]+[A-Za-z_(*]|\()/) {
        print FILENAME ":" FNR ": " $0
        found = 1
    }
}
END {
    if (found)
        exit 1
    print "no hand-written delete"
}'
