#!/bin/sh
# Fails when a setting is read by a text key outside the typed table: every
# key is declared once, with its type and default, in core/ZelSettings.h and
# read through ZelSettings. Usage: check_setting_keys.sh <source root>
root="${1:?source root}"
[ -d "$root/src" ] || { echo "no src folder under $root"; exit 1; }
hits=$(grep -rnE --include='*.h' --include='*.cpp' 'ZelConfig::(value|intValue|int64Value|boolValue)[[:space:]]*\(' "$root/src" \
       | grep -vE '^[^:]*/src/core/(ZelConfig|ZelSettings)\.cpp:')
if [ -n "$hits" ]; then
    echo "$hits"
    exit 1
fi
echo "every setting is read through the typed key table"
