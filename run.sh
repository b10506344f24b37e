#!/usr/bin/env bash
# Builds and starts the local dev service and ZelSync signed in against it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
./scripts/setup.sh

BUILD="${ZEL_BUILD_DIR:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

PORT="${ZEL_DEV_PORT:-18630}"
SEED="${ZEL_DEV_SEED:-$ROOT/devservice/seed/default.json}"
DEV="$BUILD/devservice/zel-devservice"
APP="$BUILD/src/ZelSync"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

if [[ -x "$DEV" ]]; then
  "$DEV" --port "$PORT" --seed "$SEED" --auto-approve &
  pids+=($!)
  sleep 1
fi

export ZELSYNC_API_BASEURL="${ZELSYNC_API_BASEURL:-http://127.0.0.1:$PORT}"
export ZELSYNC_API_HOST="${ZELSYNC_API_HOST:-127.0.0.1}"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$APP" "$@"
fi
"$APP" "$@"
