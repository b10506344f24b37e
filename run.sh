#!/usr/bin/env bash
# Builds ZelSync and the local dev service, starts the dev service with a seed
# and automatic sign-in approval, and starts ZelSync against it (on a private
# Xvfb display when there is no display). Ends both when the client ends
# (tray menu "关闭网盘") or on Ctrl-C.
#
#   ./run.sh [arguments for ZelSync]
#   ./run.sh --check
#
# --check checks this script end to end and leaves nothing behind: set-up,
# build, the dev service on a free port, the client on a virtual display of its
# own (even when DISPLAY is set), both with their folders in a temporary run
# folder and the client signed in by itself with the seed's user, every group
# space of that user chosen as a stored choice; it waits until each group's
# files arrive in its group folder with the service's bytes and a file it
# writes into a group folder reaches the service (asked through the dev
# service's /__dev/state), closes the client the way its tray menu does
# (SIGTERM), starts it again and waits until the panel says everything is in
# step ("一切皆已就绪" in the client's log), closes it again and ends with 0.
# Otherwise it says which step failed, shows the end of the logs and ends
# non-zero. It never meets a running run.sh or client.
#
# Environment:
#   ZEL_BUILD_DIR   build folder (default: build)
#   ZEL_JOBS        parallel build jobs (default: all cores)
#   ZEL_DEV_PORT    dev service HTTP port (default: 18630)
#   ZEL_DEV_WS_PORT dev service push (WebSocket) port (default: 0, a free port chosen
#                   by the dev service; the client learns it from the service)
#   ZEL_DEV_SEED    seed file or tree literal (default: devservice/seed/default.json)
#   ZEL_RUN_DIR     the run folder (default: .run): the client's Documents and data
#                   folders, its cloud folder (ZelCloud), the dev service's state
#                   (devservice.db) and log (devservice.log); set
#                   ZELSYNC_DOCUMENTS_DIR / ZELSYNC_DATA_DIR / ZELSYNC_CLOUD_ROOT to override one
#   ZEL_SKIP_SETUP  set to 1 to skip scripts/setup.sh
#   ZEL_SKIP_BUILD  set to 1 to skip configuring and building (the build folder must
#                   hold a finished build, as after ./test.sh)
#   ZEL_CHECK_TIMEOUT  seconds each wait of --check may take (the group files, the
#                   file sent, the signed-in panel; default: 45)
#   ZEL_CHECK_KEEP  set to 1 to keep the run folder of a --check that passed
#                   (one that failed is always kept)
#   ZEL_DEV_TLS     set to 1 to serve HTTPS and WSS: a throw-away local certificate
#                   authority and a certificate for 127.0.0.1 are made in $ZEL_RUN_DIR/tls
#                   (scripts/dev-tls.sh) and the client trusts that authority
#                   (ZELSYNC_TLS_CA_FILE)
#   ZELSYNC_*       any client setting (see src/core/ZelSettings.h and src/core/ZelConfig.h)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

CHECK=0
if [[ "${1:-}" == --check ]]; then
  CHECK=1
  shift
fi
ME="run.sh"
((CHECK)) && ME="run.sh --check"

# The step under way, named when it fails.
STEP="start"
step() {
  STEP="$1"
  ((CHECK)) && echo "$ME: $STEP" || true
}
trap 'rc=$?; echo "$ME: FAILED at step \"$STEP\" (line $LINENO: $BASH_COMMAND, exit $rc)" >&2' ERR
die() {
  echo "$ME: FAILED at step \"$STEP\": $*" >&2
  exit 1
}

step "set-up"
[[ "${ZEL_SKIP_SETUP:-0}" == 1 ]] || ./scripts/setup.sh

BUILD="${ZEL_BUILD_DIR:-$ROOT/build}"
TARGETS=(ZelSync zel-devservice)
((CHECK)) && TARGETS+=(zel-check-account)
if [[ "${ZEL_SKIP_BUILD:-0}" != 1 ]]; then
  step "build (${TARGETS[*]} in $BUILD)"
  ./scripts/configure.sh "$BUILD"
  cmake --build "$BUILD" --target "${TARGETS[@]}" -j "${ZEL_JOBS:-$(nproc)}"
fi

# The programs this build made, as CMake names them (never a file left by an
# older layout of the build folder).
step "finding the built programs"
[[ -f "$BUILD/zel-programs.sh" ]] || die "$BUILD/zel-programs.sh is missing: build first (./run.sh without ZEL_SKIP_BUILD)"
# shellcheck source=/dev/null
source "$BUILD/zel-programs.sh"
APP="$ZEL_PROGRAM_CLIENT"
DEV="$ZEL_PROGRAM_DEVSERVICE"
if ((CHECK)); then
  # shellcheck source=/dev/null
  source "$BUILD/zel-check-programs.sh"
  CHECK_ACCOUNT="$ZEL_PROGRAM_CHECK_ACCOUNT"
fi
for program in "$APP" "$DEV" ${CHECK_ACCOUNT:+"$CHECK_ACCOUNT"}; do
  [[ -x "$program" ]] || die "$program was not built"
done
if ((CHECK)); then
  for tool in curl jq md5sum; do
    command -v "$tool" >/dev/null || die "$tool is missing (./scripts/setup.sh installs it)"
  done
fi

SEED="${ZEL_DEV_SEED:-$ROOT/devservice/seed/default.json}"
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

dev_pid=""
xvfb_pid=""
app_pid=""
tail_pid=""
app_err=""
check_dir=""
check_ok=0
wrote_pid=0
cleanup() {
  trap - EXIT INT TERM
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$tail_pid" ]] && kill "$tail_pid" 2>/dev/null || true
  [[ -n "$app_err" ]] && rm -f "$app_err"
  [[ -n "$dev_pid" ]] && kill "$dev_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ((wrote_pid)) && rm -f "$RUN_DIR/client.pid" || true
  if [[ -n "$check_dir" ]]; then
    if ((check_ok)) && [[ "${ZEL_CHECK_KEEP:-0}" != 1 ]]; then
      rm -rf "$check_dir"
    else
      echo "$ME: its run folder is kept for a look: $check_dir" >&2
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Whether the client's log holds a line beginning with the text.
log_has() { [[ -f "$1" ]] && grep -q "^$2" "$1"; }

# Starts Xvfb on the first free display number (Xvfb picks it and tells it
# when it is ready); its screen is kept as an image file in $1 when given.
start_xvfb() {
  local fbdir="$1" numfile
  numfile="$(mktemp "${TMPDIR:-/tmp}/zelsync-display.XXXXXX")"
  local args=(-displayfd 3 -screen 0 1920x1080x24 -nolisten tcp)
  [[ -n "$fbdir" ]] && args+=(-fbdir "$fbdir")
  Xvfb "${args[@]}" 3>"$numfile" >/dev/null 2>&1 9>&- &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$numfile" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local n
  n="$(tr -dc '0-9' <"$numfile")"
  rm -f "$numfile"
  [[ -n "$n" ]] || return 1
  export DISPLAY=":$n"
  unset WAYLAND_DISPLAY
}

# Starts the dev service and waits until it answers; the log's first line
# from the service names its addresses. Arguments go to the service.
start_devservice() {
  local log="$1"
  shift
  "$DEV" "$@" >>"$log" 2>&1 9>&- &
  dev_pid=$!
  for _ in $(seq 1 100); do
    DEV_URL="$(sed -n 's/^zel-devservice: HTTP \([^ ]*\) .*/\1/p' "$log" | tail -n 1)"
    [[ -n "$DEV_URL" ]] && port_open "${DEV_URL##*:}" && return 0
    if ! kill -0 "$dev_pid" 2>/dev/null; then
      echo "$ME: the dev service did not start; the end of $log:" >&2
      tail -n 5 "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$ME: the dev service does not answer (log: $log)" >&2
  return 1
}

# ---------------------------------------------------------------- check mode
if ((CHECK)); then
  step "preparing a run folder and the signed-in account"
  # Only the settings below reach the client of the check.
  while IFS='=' read -r name _; do unset "$name"; done < <(env | grep '^ZELSYNC_' || true)
  check_dir="$(mktemp -d "${TMPDIR:-/tmp}/zelsync-check.XXXXXX")"
  RUN_DIR="$check_dir"
  DEV_LOG="$RUN_DIR/devservice.log"
  if ! settings="$("$CHECK_ACCOUNT" --seed "$SEED" --state "$RUN_DIR/devservice.db" --dir "$RUN_DIR/client" \
                    2>"$RUN_DIR/check-account.log")"; then
    tail -n 5 "$RUN_DIR/check-account.log" >&2
    die "zel-check-account could not prepare $RUN_DIR"
  fi
  GROUP_SPACES=()
  while IFS='=' read -r key value; do
    case "$key" in
      cloud_folder) CLOUD_FOLDER="$value" ;;
      group) GROUP_SPACES+=("$value") ;;
      *) export "ZELSYNC_${key^^}=$value" ;;
    esac
  done <<<"$settings"
  # The client of this check meets no other: its own home, XDG folders,
  # single-instance key and a file opener that opens nothing.
  export HOME="$RUN_DIR/client/home"
  for d in config data cache; do mkdir -p "$RUN_DIR/xdg/$d"; done
  export XDG_CONFIG_HOME="$RUN_DIR/xdg/config" XDG_DATA_HOME="$RUN_DIR/xdg/data" XDG_CACHE_HOME="$RUN_DIR/xdg/cache"
  mkdir -m 700 -p "$RUN_DIR/xdg/runtime"
  export XDG_RUNTIME_DIR="$RUN_DIR/xdg/runtime"
  export ZELSYNC_INSTANCE_KEY="zelsync run.sh check $$ $RANDOM $(date +%s%N)"
  mkdir -p "$RUN_DIR/bin"
  printf '#!/bin/sh\nexit 0\n' >"$RUN_DIR/bin/xdg-open"
  chmod 755 "$RUN_DIR/bin/xdg-open"
  export PATH="$RUN_DIR/bin:$PATH"
  unset QT_QPA_PLATFORM
  # The waits before the first cycle after a sign-in (a minute in all) are
  # shortened; everything else runs as in a run.
  export ZELSYNC_LOGIN_CYCLE_ALLOW_MS=1000 ZELSYNC_RESUME_CYCLE_MS=1000 ZELSYNC_SYNC_CYCLE_MS=3000
  export ZELSYNC_GROUP_ALLOW_CYCLES_MS=1000 ZELSYNC_GROUP_CYCLE_MS=3000 \
         ZELSYNC_GROUP_RESUME_DOWNLOADS_MS=1000 ZELSYNC_GROUP_DOWNLOADS_DONE_MS=1000

  step "starting the dev service on a free port"
  start_devservice "$DEV_LOG" --port 0 --ws-port 0 --seed "$SEED" --auto-approve --state "$RUN_DIR/devservice.db" \
    || die "see above"
  export ZELSYNC_API_BASEURL="$DEV_URL" ZELSYNC_API_HOST=127.0.0.1

  step "starting a virtual display of its own"
  start_xvfb "" || die "Xvfb did not start"

  QLOG="$ZELSYNC_DATA_DIR/qlog.txt"
  starts=0
  start_client() {
    starts=$((starts + 1))
    step "starting ZelSync on $DISPLAY against $DEV_URL ($1)"
    CLIENT_OUT="$RUN_DIR/client-$starts.out"
    "$APP" >"$CLIENT_OUT" 2>&1 &
    app_pid=$!
  }
  close_client() {
    step "closing the client through its own exit path ($1)"
    kill -TERM "$app_pid"
    local deadline=$((SECONDS + 20))
    while kill -0 "$app_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
      tail -n 20 "$CLIENT_OUT" >&2
      die "the client did not end within 20 s of SIGTERM"
    fi
    wait "$app_pid" && status=0 || status=$?
    app_pid=""
    if ((status != 0)); then
      tail -n 20 "$CLIENT_OUT" >&2
      die "the client ended with status $status"
    fi
  }

  # Waits until the command holds, the client still running; else names
  # what it waited for and shows the end of the logs.
  wait_until() {
    local what="$1"
    shift
    local deadline=$((SECONDS + ${ZEL_CHECK_TIMEOUT:-45}))
    until "$@"; do
      if ! kill -0 "$app_pid" 2>/dev/null; then
        wait "$app_pid" && status=0 || status=$?
        app_pid=""
        echo "$ME: the client ended early (status $status); the end of its output:" >&2
        tail -n 20 "$CLIENT_OUT" >&2
        die "the client ended before $what"
      fi
      if ((SECONDS >= deadline)); then
        echo "$ME: the end of the client's output:" >&2
        tail -n 20 "$CLIENT_OUT" >&2
        echo "$ME: the client's log ($QLOG):" >&2
        tail -n 10 "$QLOG" >&2 2>/dev/null || true
        die "no $what within ${ZEL_CHECK_TIMEOUT:-45} s${MISSING:+ ($MISSING)}"
      fi
      sleep 0.2
    done
  }
  # The dev service's model (trees with each file's digest) and the MD5 of a
  # local file as the service digests a file of one part (up to 64 MiB).
  dev_state() { curl -sS --noproxy '*' --max-time 5 "$DEV_URL/__dev/state"; }
  md5_of() { md5sum <"$1" | cut -d' ' -f1; }
  # The files of a group space on the service: "size digest path" lines.
  group_files() {
    dev_state | jq -r --arg g "$1" \
      '.entity.spaces[$g].cloud // {} | to_entries[] | select(.key | endswith("/") | not)
       | "\(.value.size) \(.value.hash) \(.key)"'
  }
  # Whether every listed file is in the folder with the service's bytes
  # (MISSING names the first that is not).
  files_arrived() {
    local folder="$1" list="$2" size hash path
    while read -r size hash path; do
      [[ -n "$path" ]] || continue
      MISSING="$folder/$path"
      [[ -f "$folder/$path" ]] || return 1
      [[ "$(stat -c %s "$folder/$path")" == "$size" ]] || return 1
      ((size > 64 * 1024 * 1024)) || [[ "$(md5_of "$folder/$path")" == "$hash" ]] || return 1
    done <<<"$list"
    MISSING=""
  }
  # Whether the service holds the file of the group space with that digest.
  on_service() {
    [[ "$(dev_state | jq -r --arg g "$1" --arg p "$2" '.entity.spaces[$g].cloud[$p].hash // empty')" == "$3" ]]
  }

  # A start that syncs the group spaces both ways. The panel keeps the rows
  # of what it sent and received for the rest of that start and says
  # "一切皆已就绪" only over an empty list, so the panel is asked in a later
  # start with nothing left to do.
  ((${#GROUP_SPACES[@]} == 0)) || start_client "group sync"
  for space in ${GROUP_SPACES[@]+"${GROUP_SPACES[@]}"}; do
    number="${space%%:*}"
    folder="${space#*:}"
    step "waiting until the files of group space $number arrive in $folder"
    list="$(group_files "$number")" || die "the dev service did not tell the files of group space $number"
    [[ -n "$list" ]] || { echo "$ME: group space $number holds no file on the service"; continue; }
    MISSING=""
    wait_until "group space $number's files in $folder with the service's bytes" files_arrived "$folder" "$list"
  done
  if ((${#GROUP_SPACES[@]})); then
    number="${GROUP_SPACES[0]%%:*}"
    folder="${GROUP_SPACES[0]#*:}"
    step "waiting until a file written into $folder reaches group space $number on the dev service"
    sent="run-check-$$.txt"
    echo "written by run.sh --check at $(date '+%F %T')" >"$folder/$sent"
    MISSING=""
    wait_until "\"$sent\" on the dev service in group space $number" on_service "$number" "$sent" "$(md5_of "$folder/$sent")"
    close_client "after group sync"
  fi

  # The client's log lines beginning with the text, and whether there are
  # more of them than a count taken before.
  log_count() { local n; n="$(grep -c "^$1" "$QLOG" 2>/dev/null || true)"; echo "${n:-0}"; }
  log_has_more() { (($(log_count "$1") > $2)); }
  shown_before="$(log_count "面板: 显示 一切皆已就绪")"
  start_client "panel"
  step "waiting until the client is signed in and its panel reports"
  wait_until "\"面板: 显示 一切皆已就绪\" in the client's log" log_has_more "面板: 显示 一切皆已就绪" "$shown_before"
  [[ -d "$CLOUD_FOLDER" ]] || die "the cloud folder $CLOUD_FOLDER is missing"

  close_client "after the panel reported"
  check_ok=1
  echo "$ME: passed (signed in as the seed's user, ${#GROUP_SPACES[@]} group space(s) synced both ways," \
       "panel reported, closed with status 0)"
  exit 0
fi

# ---------------------------------------------------------------- a run
RUN_DIR="${ZEL_RUN_DIR:-$ROOT/.run}"
mkdir -p "$RUN_DIR"
RUN_DIR="$(cd "$RUN_DIR" && pwd)"

# A client that a run.sh started in this run folder and that still runs gets
# this start, and nothing of its run (display, screen file, dev service, logs)
# is touched. One run.sh at a time per run folder: the lock is held by this
# script alone (its programs do not inherit it), so that a second one waits
# for nothing and does not start while the first is still starting.
exec 9>>"$RUN_DIR/run.lock"
locked=0
flock -n 9 && locked=1
running=""
if [[ -f "$RUN_DIR/client.pid" ]]; then
  running="$(cat "$RUN_DIR/client.pid" 2>/dev/null || true)"
  if ! [[ "$running" =~ ^[0-9]+$ ]] || [[ "$(cat "/proc/$running/comm" 2>/dev/null)" != ZelSync ]]; then
    running=""
  fi
fi
if [[ -n "$running" ]]; then
  exec 9>&-
  # The running client takes this start (its argument); this start needs no
  # display of its own.
  app_err="$(mktemp "${TMPDIR:-/tmp}/zelsync-run.XXXXXX")"
  set +e
  QT_QPA_PLATFORM=offscreen "$APP" "$@" 2>"$app_err"
  status=$?
  set -e
  if [[ $status -eq 0 ]] && grep -q "zel.instance: a client is running; the message went to it" "$app_err"; then
    echo "$ME: a ZelSync client of this user is already running; it took over this start" \
         "(its argument went to it) and this run ends. It runs in $RUN_DIR (pid $running)." \
         "Close it (tray menu \"关闭网盘\") to start a new one here."
    exit 0
  fi
  echo "$ME: a ZelSync client runs in $RUN_DIR (pid $running), but this start could not reach it:" >&2
  cat "$app_err" >&2
  exit 1
fi
if ((!locked)); then
  echo "$ME: another run.sh is starting or ending in $RUN_DIR; wait for it, or use another run folder (ZEL_RUN_DIR)" >&2
  exit 1
fi

DEV_LOG="$RUN_DIR/devservice.log"
PORT="${ZEL_DEV_PORT:-18630}"
WS_PORT="${ZEL_DEV_WS_PORT:-0}"

step "starting the dev service"
if port_open "$PORT"; then
  echo "$ME: port $PORT is already in use (another dev service?); set ZEL_DEV_PORT" >&2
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
start_devservice "$DEV_LOG" --port "$PORT" --ws-port "$WS_PORT" --seed "$SEED" --auto-approve \
  --state "$RUN_DIR/devservice.db" "${TLS_ARGS[@]}" || exit 1
PUSH_URL="$(sed -n 's/^zel-devservice: HTTP [^ ]*  push \([^ ]*\).*/\1/p' "$DEV_LOG" | tail -n 1)"

# The client, against the dev service, with its folders under $RUN_DIR.
export ZELSYNC_API_BASEURL="${ZELSYNC_API_BASEURL:-$SCHEME://127.0.0.1:$PORT}"
export ZELSYNC_API_HOST="${ZELSYNC_API_HOST:-127.0.0.1}"
export ZELSYNC_DOCUMENTS_DIR="${ZELSYNC_DOCUMENTS_DIR:-$RUN_DIR/Documents}"
export ZELSYNC_DATA_DIR="${ZELSYNC_DATA_DIR:-$RUN_DIR/data}"
# The cloud folder proposed at the first sign-in: in the run folder, never in the build tree.
export ZELSYNC_CLOUD_ROOT="${ZELSYNC_CLOUD_ROOT:-$RUN_DIR/ZelCloud}"
# The client's debug lines are off unless asked for (they cost time per
# file); a developer's run shows them in this terminal.
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-zel.*.debug=true}"
mkdir -p "$ZELSYNC_DOCUMENTS_DIR" "$ZELSYNC_DATA_DIR"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # A private virtual display. Its screen is kept as an image file (XWD) in
  # $RUN_DIR/screen, to look at the client; this run holds the run folder.
  step "starting a virtual display"
  mkdir -p "$RUN_DIR/screen"
  chmod 700 "$RUN_DIR/screen"
  start_xvfb "$RUN_DIR/screen" || { echo "$ME: Xvfb did not start" >&2; exit 1; }
  echo "$ME: ZelSync on virtual display $DISPLAY; its screen: $RUN_DIR/screen/Xvfb_screen0 (XWD image)"
fi

echo "$ME: dev service on $SCHEME://127.0.0.1:$PORT, push ${PUSH_URL:-(see $DEV_LOG)} (log: $DEV_LOG), client data in $RUN_DIR"
echo "$ME: client log: $ZELSYNC_DATA_DIR/qlog.txt; its debug output follows here"
# The client's error output is shown here and kept for the end of this run, to
# tell a second start (which hands over to the running client and ends) apart.
step "running ZelSync"
app_err="$(mktemp "${TMPDIR:-/tmp}/zelsync-run.XXXXXX")"
set +e
"$APP" "$@" 2>"$app_err" 9>&- &
app_pid=$!
echo "$app_pid" >"$RUN_DIR/client.pid"
wrote_pid=1
tail -n +1 -s 0.2 -f --pid="$app_pid" "$app_err" >&2 9>&- &
tail_pid=$!
wait "$app_pid"
status=$?
app_pid=""
wait "$tail_pid" 2>/dev/null
tail_pid=""
set -e
if [[ $status -eq 0 ]] && grep -q "zel.instance: a client is running; the message went to it" "$app_err"; then
  echo "$ME: a ZelSync client of this user is already running; it took over this start" \
       "(its argument went to it) and this run ends. Its dev service is the one it was started with," \
       "not the one on port $PORT. Close it (tray menu \"关闭网盘\") to start a new one here."
elif [[ $status -eq 0 ]] && grep -q "zel.instance: a client is running, but" "$app_err"; then
  echo "$ME: a ZelSync client of this user is already running, but this start could not reach it." >&2
  status=1
else
  echo "$ME: ZelSync ended with status $status"
fi
exit "$status"
