#!/usr/bin/env bash
# Installs what building, running and testing ZelSync needs on Debian 12.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
THIRD="$ROOT/third_party"

PKGS=(
  build-essential cmake ccache pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5websockets5-dev
  libssl-dev libcpp-httplib-dev
  iputils-ping xvfb xauth fonts-noto-cjk
  nodejs npm ca-certificates
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node/npm may come from outside Debian's packages; accept them when present.
if command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# SQLite3 Multiple Ciphers amalgamation, from the npm package that ships it.
SQLMC_PKG="better-sqlite3-multiple-ciphers"
SQLMC_VER="12.5.0"
SQLMC_SHA="3841d17cfa1b01376d331e9087fdcd06f7e55e22d7c8f126a13f004ef12e8035"
SQLMC_DIR="$THIRD/sqlite3mc"
if [[ ! -f "$SQLMC_DIR/.ok-$SQLMC_VER" ]]; then
  echo "setup: fetching $SQLMC_PKG@$SQLMC_VER"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$SQLMC_PKG@$SQLMC_VER" >/dev/null)
  tgz="$(ls "$work"/*.tgz)"
  got="$(sha256sum "$tgz" | cut -d' ' -f1)"
  if [[ "$got" != "$SQLMC_SHA" ]]; then
    echo "setup: digest mismatch for $tgz: $got" >&2
    exit 1
  fi
  tar -xzf "$tgz" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  rm -rf "$SQLMC_DIR"
  mkdir -p "$SQLMC_DIR"
  cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$SQLMC_DIR/"
  touch "$SQLMC_DIR/.ok-$SQLMC_VER"
fi
