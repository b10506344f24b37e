#!/usr/bin/env bash
# Configures the build folder "$1" (RelWithDebInfo) for this source tree;
# further arguments go to cmake.
# A new folder is made for Ninja when it is installed: it starts each source
# as soon as what it needs is generated, not after the libraries it links are
# done. An existing folder keeps its generator, and CMAKE_GENERATOR is obeyed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$1"
shift
GENERATOR=()
if [[ ! -f "$BUILD/CMakeCache.txt" && -z "${CMAKE_GENERATOR:-}" ]] && command -v ninja >/dev/null 2>&1; then
  GENERATOR=(-G Ninja)
fi
cmake -S "$ROOT" -B "$BUILD" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
