#!/usr/bin/env bash
# The shift close in the real window under Xvfb.
#   desktop_shift_close.sh <tallix-pos binary> <output folder>
# A till with a stored session and no server opens its frame. Closing the
# window (Alt+F4) does not close it: the shift-close dialog opens instead.
# "Guardar y cerrar" (Enter: the dialog focuses it) finds nothing queued, signs
# out here and ends the process with status 0. Screenshots go to the output folder.
set -euo pipefail
BIN=$1
OUT=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

for tool in Xvfb xdotool xprop sqlite3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
done

WORK=$(mktemp -d /tmp/tallix-shift.XXXXXX)
CLEANUPS=()
cleanup() {
  for ((i=${#CLEANUPS[@]}-1; i>=0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.log "$DATA/tallix-pos.log"; do [ -e "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}
# Polls a condition; the limit only stops a hung run, it is not what is tested.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.1; done
  fail "gave up waiting: $what"
}
mkdir -p "$OUT"
shot() { command -v import >/dev/null 2>&1 && import -window root "$OUT/desktop-shift-close-$1.png" || true; }

mkdir -m 0700 "$WORK/run"
export XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
       XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home"
mkdir -p "$HOME"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

# Signed in before, no token left and a server that does not answer: the boot
# opens the frame with the stored session.
DATA="$XDG_DATA_HOME/com.tallix.pos"
mkdir -p "$DATA"
SESSION='{"branchId":"br-centro","branchName":"Sucursal Centro","organizationName":"Minimarket Don Pepe","userFullName":"Felipe González","userRole":"user","seeExactStock":false,"loginId":"cajero","branches":[{"id":"br-centro","name":"Sucursal Centro"}]}'
sqlite3 "$DATA/preferences.db" \
  "CREATE TABLE preferences(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;
   INSERT INTO preferences VALUES ('tallix_api_url', 'http://127.0.0.1:9');
   INSERT INTO preferences VALUES ('tallix_desktop_session', '$SESSION');"

# shellcheck disable=SC1091
source "$ROOT/scripts/test-services/xvfb.sh"
[ -n "${DISPLAY:-}" ] || fail "no X server"

"$BIN" </dev/null >"$WORK/till.log" 2>&1 &
pid=$!
CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")

window_id() { xdotool search --onlyvisible --name '^Tallix POS$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_id)" ]; }
wait_for "the window" has_window
wid=$(window_id)
# The frame asks for the receipt information as it starts; with no server
# that request fails and is logged.
frame_started() { grep -q "/api/pos/receipt-info" "$DATA/tallix-pos.log" 2>/dev/null; }
wait_for "the frame" frame_started
sleep 1  # only so that the screenshot shows the drawn frame
shot frame

xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
sleep 2  # a close that went through would have ended the process by now
kill -0 "$pid" 2>/dev/null || fail "closing the window ended the program"
xwininfo -id "$wid" >/dev/null 2>&1 || fail "closing the window destroyed it"
shot dialog

# A second close request while the dialog is open changes nothing.
xdotool key --clearmodifiers alt+F4
sleep 1
kill -0 "$pid" 2>/dev/null || fail "a second close request ended the program"

# Under load the dialog may take its focus after the first Enter; press again
# while the program runs, and never wait on it without a limit.
for _ in $(seq 1 24); do
  xdotool key --clearmodifiers Return
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.1; done
done
kill -0 "$pid" 2>/dev/null && fail "Enter in the dialog did not end the program"
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "the shift close ended with $rc"
grep -q "Turno cerrado — sync OK" "$DATA/tallix-pos.log" || fail "no shift-close line in the log"
left=$(sqlite3 "$DATA/preferences.db" "SELECT count(*) FROM preferences WHERE key = 'tallix_desktop_session'")
[ "$left" -eq 0 ] || fail "the session is still stored"
echo "desktop shift close: ok"
