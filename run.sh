#!/usr/bin/env bash
# Builds ZelSync and the local dev service, starts the dev service with a seed
# and automatic sign-in approval, and starts ZelSync against it (on a private
# Xvfb display when there is no display). Ends both when the client ends
# (tray menu "关闭网盘") or on Ctrl-C.
#
#   ./run.sh [arguments for ZelSync]
#
# Environment:
#   ZEL_BUILD_DIR   build folder (default: build)
#   ZEL_JOBS        parallel build jobs (default: all cores)
#   ZEL_DEV_PORT    dev service HTTP port (default: 18630)
#   ZEL_DEV_SEED    seed file or tree literal (default: devservice/seed/default.json)
#   ZEL_RUN_DIR     the client's Documents and data folders (default: .run);
#                   set ZELSYNC_DOCUMENTS_DIR / ZELSYNC_DATA_DIR to override one
#   ZEL_SKIP_SETUP  set to 1 to skip scripts/setup.sh
#   ZELSYNC_*       any client setting (see src/core/ZelConfig.h)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
[[ "${ZEL_SKIP_SETUP:-0}" == 1 ]] || ./scripts/setup.sh

BUILD="${ZEL_BUILD_DIR:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target ZelSync zel-devservice -j "${ZEL_JOBS:-$(nproc)}"

PORT="${ZEL_DEV_PORT:-18630}"
SEED="${ZEL_DEV_SEED:-$ROOT/devservice/seed/default.json}"
DEV="$BUILD/devservice/zel-devservice"
APP="$BUILD/src/ZelSync"
RUN_DIR="${ZEL_RUN_DIR:-$ROOT/.run}"

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

dev_pid=""
xvfb_pid=""
app_pid=""
cleanup() {
  trap - EXIT INT TERM
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$dev_pid" ]] && kill "$dev_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The dev service.
if port_open "$PORT"; then
  echo "run.sh: port $PORT is already in use (another dev service?); set ZEL_DEV_PORT" >&2
  exit 1
fi
"$DEV" --port "$PORT" --seed "$SEED" --auto-approve &
dev_pid=$!
for _ in $(seq 1 100); do
  port_open "$PORT" && break
  if ! kill -0 "$dev_pid" 2>/dev/null; then
    echo "run.sh: the dev service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
port_open "$PORT" || { echo "run.sh: the dev service does not answer on port $PORT" >&2; exit 1; }

# The client, against the dev service, with its folders under $RUN_DIR.
export ZELSYNC_API_BASEURL="${ZELSYNC_API_BASEURL:-http://127.0.0.1:$PORT}"
export ZELSYNC_API_HOST="${ZELSYNC_API_HOST:-127.0.0.1}"
export ZELSYNC_DOCUMENTS_DIR="${ZELSYNC_DOCUMENTS_DIR:-$RUN_DIR/Documents}"
export ZELSYNC_DATA_DIR="${ZELSYNC_DATA_DIR:-$RUN_DIR/data}"
mkdir -p "$ZELSYNC_DOCUMENTS_DIR" "$ZELSYNC_DATA_DIR"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # A private virtual display on the first free number from 99.
  n=99
  while [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.1; done
  export DISPLAY=":$n"
  echo "run.sh: ZelSync on virtual display $DISPLAY"
fi

echo "run.sh: dev service on http://127.0.0.1:$PORT, client data in $RUN_DIR"
set +e
"$APP" "$@" &
app_pid=$!
wait "$app_pid"
status=$?
app_pid=""
set -e
echo "run.sh: ZelSync ended with status $status"
exit "$status"
