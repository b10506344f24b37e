#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
./scripts/setup.sh

BUILD="${ZEL_BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"
./scripts/configure.sh "$BUILD"
cmake --build "$BUILD" -j "$JOBS"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "$@"
