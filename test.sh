#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test, then checks
# the README's first command end to end on that build (./run.sh --check).
#
# Environment:
#   ZEL_BUILD_DIR            build folder (default: build)
#   JOBS                     parallel build jobs and tests (default: all cores)
#   ZEL_PRODUCT_DEBUG_INFO   debug information options of the client's own code
#                            (default -g1, line tables: this is the CI build; set it
#                            empty for the build type's full -g)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
./scripts/setup.sh

BUILD="${ZEL_BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"
./scripts/configure.sh "$BUILD" -DZEL_PRODUCT_DEBUG_INFO="${ZEL_PRODUCT_DEBUG_INFO--g1}"
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" "$@")
ZEL_SKIP_SETUP=1 ZEL_SKIP_BUILD=1 ZEL_BUILD_DIR="$BUILD" ./run.sh --check
