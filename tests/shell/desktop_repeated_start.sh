#!/usr/bin/env bash
# The window never stays blank: the real program is started several times
# under Xvfb (the first time with no web view data, then warm; the first half
# signed out, the second half with a stored session and a server that does not
# answer, so the frame opens) and each time its window must come to show a
# drawn screen, not only the page background.
#   desktop_repeated_start.sh <tallix-pos binary> <output folder> [starts]
# A window counts as drawn when its picture has more than a handful of
# colours (text and controls); the page background alone is one colour. A
# blank window is saved to the output folder.
set -euo pipefail
BIN=$1
OUT=$2
STARTS=${3:-4}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

for tool in Xvfb xdotool import convert sqlite3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
done

WORK=$(mktemp -d /tmp/tallix-starts.XXXXXX)
CLEANUPS=()
cleanup() {
  for ((i=${#CLEANUPS[@]}-1; i>=0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.log; do [ -e "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}
# Polls a condition for up to a minute; the limit only stops a hung run, it is
# not what is tested (a blank window stays blank far longer).
wait_for() {
  local until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ]; do "$@" && return 0; sleep 0.1; done
  return 1
}
mkdir -p "$OUT"

mkdir -m 0700 "$WORK/run"
export XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
       XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home"
mkdir -p "$HOME"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

# shellcheck disable=SC1091
source "$ROOT/scripts/test-services/xvfb.sh"
[ -n "${DISPLAY:-}" ] || fail "no X server"

window_id() { xdotool search --onlyvisible --name '^Tallix POS$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_id)" ]; }
colours() { import -window "$1" png:- 2>/dev/null | convert png:- -format %k info: 2>/dev/null || echo 0; }
drawn() { [ "$(colours "$1")" -gt 16 ]; }

DATA="$XDG_DATA_HOME/com.tallix.pos"
SESSION='{"branchId":"br-centro","branchName":"Sucursal Centro","organizationName":"Minimarket Don Pepe","userFullName":"Felipe González","userRole":"user","seeExactStock":false,"loginId":"cajero","branches":[{"id":"br-centro","name":"Sucursal Centro"}]}'

for i in $(seq 1 "$STARTS"); do
  if [ "$i" -eq $((STARTS / 2 + 1)) ]; then
    mkdir -p "$DATA"
    sqlite3 "$DATA/preferences.db" \
      "CREATE TABLE IF NOT EXISTS preferences(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;
       INSERT OR REPLACE INTO preferences VALUES ('tallix_api_url', 'http://127.0.0.1:9');
       INSERT OR REPLACE INTO preferences VALUES ('tallix_desktop_session', '$SESSION');"
  fi
  "$BIN" </dev/null >"$WORK/start-$i.log" 2>&1 &
  pid=$!
  CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
  wait_for has_window || fail "start $i: no window"
  wid=$(window_id)
  if ! wait_for drawn "$wid"; then
    import -window "$wid" "$OUT/desktop-repeated-start-blank-$i.png" 2>/dev/null || true
    fail "start $i: the window stayed blank ($(colours "$wid") colours)"
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  # The next start must find no window left over.
  wait_for sh -c "! xdotool search --onlyvisible --name '^Tallix POS\$' >/dev/null 2>&1" ||
    fail "start $i: the window outlived its process"
done
echo "desktop repeated start: $STARTS starts, each drawn"
