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
# shellcheck disable=SC1091
source "$(dirname "$0")/desktop_common.sh"
desktop_begin shift Xvfb xdotool xprop sqlite3
mkdir -p "$OUT"

# Signed in before, no token left and a server that does not answer: the boot
# opens the frame with the stored session.
desktop_cashier_offline

desktop_start_till "$BIN"
# The frame asks for the receipt information as it starts; with no server
# that request fails and is logged.
frame_started() { grep -q "/api/pos/receipt-info" "$DATA/tallix-pos.log" 2>/dev/null; }
wait_for "the frame" frame_started
sleep 1  # only so that the screenshot shows the drawn frame
shot shift-close-frame

activate_window
xdotool key --clearmodifiers alt+F4
sleep 2  # a close that went through would have ended the process by now
kill -0 "$pid" 2>/dev/null || fail "closing the window ended the program"
xwininfo -id "$wid" >/dev/null 2>&1 || fail "closing the window destroyed it"
shot shift-close-dialog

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
