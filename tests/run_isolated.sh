#!/usr/bin/env bash
# Runs one test program with a private HOME and XDG folders, headless.
set -u
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zeltest.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DOCUMENTS_DIR="$HOME/Documents"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ZELSYNC_TEST=1
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$@"
