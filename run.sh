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
#   ZEL_RUN_DIR     the run folder (default: .run): the client's Documents and data
#                   folders, its cloud folder (ZelCloud), the dev service's state
#                   (devservice.db) and log (devservice.log); set
#                   ZELSYNC_DOCUMENTS_DIR / ZELSYNC_DATA_DIR / ZELSYNC_CLOUD_ROOT to override one
#   ZEL_SKIP_SETUP  set to 1 to skip scripts/setup.sh
#   ZEL_DEV_TLS     set to 1 to serve HTTPS and WSS: a throw-away local certificate
#                   authority and a certificate for 127.0.0.1 are made in $ZEL_RUN_DIR/tls
#                   (scripts/dev-tls.sh) and the client trusts that authority
#                   (ZELSYNC_TLS_CA_FILE)
#   ZELSYNC_*       any client setting (see src/core/ZelConfig.h)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
[[ "${ZEL_SKIP_SETUP:-0}" == 1 ]] || ./scripts/setup.sh

BUILD="${ZEL_BUILD_DIR:-$ROOT/build}"
./scripts/configure.sh "$BUILD"
cmake --build "$BUILD" --target ZelSync zel-devservice -j "${ZEL_JOBS:-$(nproc)}"

PORT="${ZEL_DEV_PORT:-18630}"
SEED="${ZEL_DEV_SEED:-$ROOT/devservice/seed/default.json}"
DEV="$BUILD/devservice/zel-devservice"
APP="$BUILD/src/ZelSync"
RUN_DIR="${ZEL_RUN_DIR:-$ROOT/.run}"
mkdir -p "$RUN_DIR"
DEV_LOG="$RUN_DIR/devservice.log"

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

dev_pid=""
xvfb_pid=""
app_pid=""
tail_pid=""
app_err=""
cleanup() {
  trap - EXIT INT TERM
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$tail_pid" ]] && kill "$tail_pid" 2>/dev/null || true
  [[ -n "$app_err" ]] && rm -f "$app_err"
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
# Its model (users, tokens, cloud files) is kept in $RUN_DIR/devservice.db, so a
# later run.sh resumes signed in with the cloud files; delete that file to start afresh.
SCHEME=http
TLS_ARGS=()
if [[ "${ZEL_DEV_TLS:-0}" == 1 ]]; then
  "$ROOT/scripts/dev-tls.sh" "$RUN_DIR/tls"
  SCHEME=https
  TLS_ARGS=(--tls --tls-cert "$RUN_DIR/tls/server.pem" --tls-key "$RUN_DIR/tls/server.key")
  export ZELSYNC_TLS_CA_FILE="${ZELSYNC_TLS_CA_FILE:-$RUN_DIR/tls/ca.pem}"
fi
echo "--- $(date '+%F %T') run.sh starts the dev service on port $PORT ($SCHEME)" >>"$DEV_LOG"
"$DEV" --port "$PORT" --seed "$SEED" --auto-approve --state "$RUN_DIR/devservice.db" "${TLS_ARGS[@]}" \
  >>"$DEV_LOG" 2>&1 &
dev_pid=$!
for _ in $(seq 1 100); do
  port_open "$PORT" && break
  if ! kill -0 "$dev_pid" 2>/dev/null; then
    echo "run.sh: the dev service did not start; the end of $DEV_LOG:" >&2
    tail -n 5 "$DEV_LOG" >&2
    exit 1
  fi
  sleep 0.1
done
port_open "$PORT" || { echo "run.sh: the dev service does not answer on port $PORT (log: $DEV_LOG)" >&2; exit 1; }

# The client, against the dev service, with its folders under $RUN_DIR.
export ZELSYNC_API_BASEURL="${ZELSYNC_API_BASEURL:-$SCHEME://127.0.0.1:$PORT}"
export ZELSYNC_API_HOST="${ZELSYNC_API_HOST:-127.0.0.1}"
export ZELSYNC_DOCUMENTS_DIR="${ZELSYNC_DOCUMENTS_DIR:-$RUN_DIR/Documents}"
export ZELSYNC_DATA_DIR="${ZELSYNC_DATA_DIR:-$RUN_DIR/data}"
# The cloud folder proposed at the first sign-in: in the run folder, never in the build tree.
export ZELSYNC_CLOUD_ROOT="${ZELSYNC_CLOUD_ROOT:-$RUN_DIR/ZelCloud}"
mkdir -p "$ZELSYNC_DOCUMENTS_DIR" "$ZELSYNC_DATA_DIR"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # A private virtual display on the first free number from 99. Its screen is
  # kept as an image file (XWD) in $RUN_DIR/screen, to look at the client.
  n=99
  while [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]]; do n=$((n + 1)); done
  mkdir -p "$RUN_DIR/screen"
  chmod 700 "$RUN_DIR/screen"
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -fbdir "$RUN_DIR/screen" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.1; done
  export DISPLAY=":$n"
  echo "run.sh: ZelSync on virtual display $DISPLAY; its screen: $RUN_DIR/screen/Xvfb_screen0 (XWD image)"
fi

echo "run.sh: dev service on $SCHEME://127.0.0.1:$PORT (log: $DEV_LOG), client data in $RUN_DIR"
echo "run.sh: client log: $ZELSYNC_DATA_DIR/qlog.txt; its debug output follows here"
# The client's error output is shown here and kept for the end of this run, to
# tell a second start (which hands over to the running client and ends) apart.
app_err="$(mktemp "${TMPDIR:-/tmp}/zelsync-run.XXXXXX")"
set +e
"$APP" "$@" 2>"$app_err" &
app_pid=$!
tail -n +1 -s 0.2 -f --pid="$app_pid" "$app_err" >&2 &
tail_pid=$!
wait "$app_pid"
status=$?
app_pid=""
wait "$tail_pid" 2>/dev/null
tail_pid=""
set -e
if [[ $status -eq 0 ]] && grep -q "zel.instance: a client is running" "$app_err"; then
  echo "run.sh: a ZelSync client of this user is already running; it took over this start" \
       "(its argument went to it) and this run ends. Its dev service is the one it was started with," \
       "not the one on port $PORT. Close it (tray menu \"关闭网盘\") to start a new one here."
elif [[ $status -eq 0 ]] && grep -q "zel.instance: a client is running, but" "$app_err"; then
  echo "run.sh: a ZelSync client of this user is already running, but this start could not reach it." >&2
  status=1
else
  echo "run.sh: ZelSync ended with status $status"
fi
exit "$status"
