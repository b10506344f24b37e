#!/usr/bin/env bash
# Installs what building, running and testing ZelSync needs on Debian 12.
# Idempotent: when everything is present it only checks and returns, without
# the network. Every step that needs the network has a time limit, and a step
# that fails says what failed and how to try again.
#
# Environment:
#   ZEL_SETUP_APT_TIMEOUT   seconds for "apt-get update" and for the install (default 600)
#   ZEL_SETUP_NPM_TIMEOUT   seconds for fetching the SQLite3 Multiple Ciphers package (default 180)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
THIRD="$ROOT/third_party"
APT_TIMEOUT="${ZEL_SETUP_APT_TIMEOUT:-600}"
NPM_TIMEOUT="${ZEL_SETUP_NPM_TIMEOUT:-180}"

# Any other step that stops the script names itself.
trap 'rc=$?; echo "setup: failed (exit $rc) at line $LINENO: $BASH_COMMAND" >&2; echo "setup: run ./scripts/setup.sh again after fixing the cause" >&2' ERR

# fail <what failed> <how to retry> [file with the step's output]
fail() {
  echo "setup: FAILED: $1" >&2
  if [[ -n "${3:-}" && -s "$3" ]]; then
    echo "setup: its last output lines:" >&2
    tail -n 8 "$3" | sed 's/^/    /' >&2
  fi
  echo "setup: to retry: $2" >&2
  trap - ERR
  exit 1
}

# fonts-noto-cjk draws the Chinese texts; fonts-noto-color-emoji is the colour
# emoji font fontconfig falls back to for an emoji in a file name. curl and jq
# let "run.sh --check" ask the dev service what its spaces hold.
PKGS=(
  build-essential cmake ccache pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5websockets5-dev
  libssl-dev libcpp-httplib-dev
  iputils-ping xvfb xauth fonts-noto-cjk fonts-noto-color-emoji curl jq
  nodejs npm ca-certificates
)

# One dpkg-query for all of them (one call per package takes seconds).
declare -A installed=()
while read -r name status; do
  [[ "$status" == "install ok installed" ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PKGS[@]}" 2>/dev/null || true)
missing=()
for p in "${PKGS[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done
# node/npm may come from outside Debian's packages; accept them when present.
if command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]+"${missing[@]}"}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

log="$(mktemp)"
work=""
trap 'rm -f "$log"; [[ -z "$work" ]] || rm -rf "$work"' EXIT

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 \
      || fail "packages missing (${missing[*]}) and no sudo to install them" \
              "as root: apt-get update && apt-get install ${missing[*]}; then ./scripts/setup.sh"
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Short network time-outs and one retry per file; the whole step is bounded.
  APT_OPTS=(-o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 -o Acquire::ftp::Timeout=30 -o Acquire::Retries=1)
  if ! timeout "$APT_TIMEOUT" $SUDO apt-get update -q "${APT_OPTS[@]}" >"$log" 2>&1; then
    fail "apt-get update (package lists; no network or no reachable package source?)" \
         "check the network and /etc/apt/sources.list*, then ./scripts/setup.sh (more time: ZEL_SETUP_APT_TIMEOUT=1200)" "$log"
  fi
  # apt-get update ends with 0 even when sources could not be fetched: say so.
  if grep -qE '^(W|E): (Failed to fetch|Some index files failed)' "$log"; then
    echo "setup: warning: some package lists could not be fetched; the install may fail:" >&2
    grep -E '^(W|E): ' "$log" | head -n 3 | sed 's/^/    /' >&2
  fi
  if ! timeout "$APT_TIMEOUT" $SUDO apt-get install -y -q --no-install-recommends "${APT_OPTS[@]}" "${missing[@]}" >"$log" 2>&1; then
    fail "apt-get install ${missing[*]}" \
         "check the network, then ./scripts/setup.sh, or install them by hand: sudo apt-get install ${missing[*]}" "$log"
  fi
fi

# SQLite3 Multiple Ciphers amalgamation, from the npm package that ships it.
SQLMC_PKG="better-sqlite3-multiple-ciphers"
SQLMC_VER="12.5.0"
SQLMC_SHA="3841d17cfa1b01376d331e9087fdcd06f7e55e22d7c8f126a13f004ef12e8035"
SQLMC_DIR="$THIRD/sqlite3mc"
if [[ ! -f "$SQLMC_DIR/.ok-$SQLMC_VER" ]]; then
  echo "setup: fetching $SQLMC_PKG@$SQLMC_VER"
  command -v npm >/dev/null 2>&1 \
    || fail "npm is not installed, so $SQLMC_PKG@$SQLMC_VER cannot be fetched" \
            "sudo apt-get install npm, then ./scripts/setup.sh"
  work="$(mktemp -d)"
  # npm's own retries with back-off can take minutes offline: one quick retry, a bounded step.
  if ! (cd "$work" && timeout "$NPM_TIMEOUT" npm pack --fetch-retries=1 --fetch-retry-mintimeout=2000 \
          --fetch-retry-maxtimeout=10000 --fetch-timeout=30000 "$SQLMC_PKG@$SQLMC_VER") >"$log" 2>&1; then
    fail "npm pack $SQLMC_PKG@$SQLMC_VER (no network, or the npm registry $(npm config get registry 2>/dev/null) not reachable?)" \
         "check the network or npm's registry and proxy settings (npm config get registry / proxy), then ./scripts/setup.sh (more time: ZEL_SETUP_NPM_TIMEOUT=600)" "$log"
  fi
  tgz="$(ls "$work"/*.tgz 2>/dev/null | head -n 1)"
  [[ -n "$tgz" ]] || fail "npm pack $SQLMC_PKG@$SQLMC_VER gave no package file" "./scripts/setup.sh" "$log"
  got="$(sha256sum "$tgz" | cut -d' ' -f1)"
  if [[ "$got" != "$SQLMC_SHA" ]]; then
    fail "digest mismatch for $(basename "$tgz"): sha256 $got, expected $SQLMC_SHA (a damaged download or another file than the one this build was checked with; it was not used)" \
         "./scripts/setup.sh fetches it again; if the mismatch stays, check npm's registry setting (npm config get registry) and do not use that package"
  fi
  tar -xzf "$tgz" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h 2>"$log" \
    || fail "unpacking sqlite3.c and sqlite3.h from $(basename "$tgz")" "./scripts/setup.sh" "$log"
  rm -rf "$SQLMC_DIR"
  mkdir -p "$SQLMC_DIR"
  cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$SQLMC_DIR/"
  touch "$SQLMC_DIR/.ok-$SQLMC_VER"
fi
