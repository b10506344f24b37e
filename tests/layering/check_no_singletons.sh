#!/bin/sh
# Fails when code below the windows reaches a process-wide object: the
# engines, transfer workers, watchers and network workers get what they use
# through their constructors. Usage: check_no_singletons.sh <source root>
root="${1:?source root}"
status=0
for dir in src/sync src/transfer src/watch src/net; do
    [ -d "$root/$dir" ] || continue
    hits=$(grep -rnE --include='*.h' --include='*.cpp' 'instance\(\)|GlobalData::|ZelConfig::' "$root/$dir")
    if [ -n "$hits" ]; then
        echo "$hits"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "no process-wide object reached below the windows"
exit "$status"
