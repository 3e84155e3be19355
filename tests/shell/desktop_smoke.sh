#!/usr/bin/env bash
# Desktop smoke test under Xvfb.
#   desktop_smoke.sh host <test host binary> <output folder>
#     the test document checks the bridge, assets, frames, events, full screen
#     and link interception from inside the web view and reports "SMOKE PASS";
#   desktop_smoke.sh app <tallix-pos binary> <output folder>
#     the real program opens its window.
# Both: no display -> 101; the window is labelled "main", titled "Tallix POS",
# at least 1024x600; a second start exits 0 and brings a minimised window back;
# host mode also: closing the window is refused and reported, and the
# exitProcess code is the exit status. A screenshot is left in the output folder.
set -euo pipefail
MODE=$1
BIN=$2
OUT=$3
# shellcheck disable=SC1091
source "$(dirname "$0")/desktop_common.sh"
desktop_begin smoke Xvfb xdotool xprop xwininfo

# Start-up without a display: one line on stderr, status 101.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$BIN" </dev/null >"$WORK/nodisplay.out" 2>"$WORK/nodisplay.err"
rc=$?
set -e
[ "$rc" -eq 101 ] || fail "start without a display answered $rc, not 101"
[ "$(wc -l <"$WORK/nodisplay.err")" -eq 1 ] || fail "start without a display wrote $(wc -l <"$WORK/nodisplay.err") lines on stderr"

desktop_start_x

mkfifo "$WORK/control"
"$BIN" <"$WORK/control" >"$WORK/first.log" 2>&1 &
pid=$!
CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
exec 9>"$WORK/control"

wait_for "the window" has_window
wid=$(window_id)

if [ "$MODE" = host ]; then
  wait_for "the test document's verdict" grep -q "^SMOKE " "$WORK/first.log"
  grep -q "^SMOKE PASS" "$WORK/first.log" || fail "$(grep '^SMOKE' "$WORK/first.log")"
fi

[ "$(xdotool getwindowname "$wid")" = "Tallix POS" ] || fail "title"
xprop -id "$wid" WM_WINDOW_ROLE | grep -q '"main"' || fail "window role: $(xprop -id "$wid" WM_WINDOW_ROLE)"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 1024 by 600" || fail "minimum size: $(xprop -id "$wid" WM_NORMAL_HINTS)"
state() { xprop -id "$wid" _NET_WM_STATE 2>/dev/null || true; }
wait_for "full screen" sh -c "xprop -id $wid _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN"
if [ "$MODE" = app ]; then
  sleep 8  # only so that the screenshot shows the loading screen, not a blank page
fi
shot "smoke-$MODE"

# A second start while the window is minimised: hands over, exits 0, the window returns.
xdotool windowminimize "$wid"
wait_for "minimised" sh -c "xprop -id $wid _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN"
set +e
timeout 60 "$BIN" --ignored argument </dev/null >"$WORK/second.log" 2>&1
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "second start answered $rc"
[ "$(xdotool search --onlyvisible --name '^Tallix POS$' | wc -l)" -eq 1 ] || fail "a second window appeared"
wait_for "the window shown again" sh -c "! xprop -id $wid _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN"
xwininfo -id "$wid" | grep -q "IsViewable" || fail "window not viewable after the hand-over"
kill -0 "$pid" || fail "the first instance ended"

if [ "$MODE" = host ]; then
  # Closing the window is refused and handed to the close handler (what the
  # program then does is the interface's business, so only the host checks it).
  activate_window
  xdotool key --clearmodifiers alt+F4
  wait_for "the close request" grep -q "^close requested" "$WORK/first.log"
  kill -0 "$pid" || fail "closing the window ended the program"
  xwininfo -id "$wid" >/dev/null 2>&1 || fail "closing the window destroyed it"

  echo "exit 7" >&9
  set +e
  wait "$pid"
  rc=$?
  set -e
  [ "$rc" -eq 7 ] || fail "exitProcess(7) ended with $rc"
  # The web view keeps its data in the user data folder, not in a private profile.
  find "$XDG_DATA_HOME/com.tallix.pos/webview" -type f 2>/dev/null | grep -q . ||
    fail "nothing stored under $XDG_DATA_HOME/com.tallix.pos/webview"
fi
echo "desktop smoke ($MODE): ok"
