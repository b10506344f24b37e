#!/usr/bin/env bash
# Shows ZelUpdate bringing a scratch install of the built programs up to a
# newer package that the dev service serves:
#   scripts/demo-update.sh [build-dir]
# The install gets copies of the built ZelSync and ZelUpdate (as the build
# folder's zel-programs.sh names them);
# the package holds a "newer" ZelSync (the same program with a release mark
# appended) and a file in a new folder. The updater runs headless; once the
# files are in place the script ends it (the notice would wait for a click)
# and starts the updated client for a moment.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[[ -f "$build/zel-programs.sh" ]] || { echo "missing $build/zel-programs.sh (configure and build first: cmake --build $build)" >&2; exit 1; }
# shellcheck source=/dev/null
source "$build/zel-programs.sh"
client="$ZEL_PROGRAM_CLIENT"
updater="$ZEL_PROGRAM_UPDATER"
service="$ZEL_PROGRAM_DEVSERVICE"
for f in "$client" "$updater" "$service"; do
  [[ -x "$f" ]] || { echo "missing $f (build first: cmake --build $build)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-demo-update.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

install="$work/install"
package="$work/package"
mkdir -p "$install" "$package/share/zelsync"
cp "$client" "$updater" "$install/"
cp "$client" "$package/ZelSync"
printf '\nZELSYNC-DEMO-RELEASE %s\n' "$(date -u +%FT%TZ)" >> "$package/ZelSync"
chmod 755 "$package/ZelSync"
echo "ZelSync demo release notes" > "$package/share/zelsync/release-notes.txt"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

"$service" --port 0 --seed "A/a.txt=hello" --package "$package" > "$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "HTTP http" "$work/service.log" 2>/dev/null && break
  sleep 0.1
done
base="$(sed -n 's/^zel-devservice: HTTP \(http[^ ]*\).*/\1/p' "$work/service.log" | head -1)"
[[ -n "$base" ]] || { cat "$work/service.log" >&2; exit 1; }
export ZELSYNC_API_BASEURL="$base" ZELSYNC_UPDATER_START_DELAY_MS=200

echo "install folder: $install"
echo "before: $(md5sum < "$install/ZelSync" | cut -c1-32)  ZelSync"
echo "package: $(md5sum < "$package/ZelSync" | cut -c1-32)  ZelSync (served by $base)"

launch_word="${ZELSYNC_UPDATER_LAUNCH_WORD:-kzmqwt}"
"$install/ZelUpdate" "$launch_word" backup.tar.gz /home > "$work/updater.log" 2>&1 &
updater_pid=$!
pids+=("$updater_pid")

done_ok=0
for _ in $(seq 300); do
  if cmp -s "$install/ZelSync" "$package/ZelSync" \
     && cmp -s "$install/share/zelsync/release-notes.txt" "$package/share/zelsync/release-notes.txt" \
     && [[ ! -e "$XDG_DATA_HOME/ZelSync/ZelUpdate" ]]; then
    done_ok=1
    break
  fi
  kill -0 "$updater_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$updater_pid" 2>/dev/null || true
if [[ "$done_ok" != 1 ]]; then
  echo "update did not complete; updater output:" >&2
  cat "$work/updater.log" >&2
  exit 1
fi
echo "after:  $(md5sum < "$install/ZelSync" | cut -c1-32)  ZelSync"
echo "new file: share/zelsync/release-notes.txt: $(cat "$install/share/zelsync/release-notes.txt")"
ls -l "$install"

# The updated client starts (it stays up until it is ended).
"$install/ZelSync" > "$work/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")
sleep 2
if kill -0 "$client_pid" 2>/dev/null; then
  echo "the updated ZelSync started and is running"
else
  echo "the updated ZelSync did not keep running:" >&2
  cat "$work/client.log" >&2
  exit 1
fi
