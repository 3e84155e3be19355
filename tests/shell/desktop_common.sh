# shellcheck shell=bash
# Sourced by the desktop tests under Xvfb (desktop_*.sh): the opening they
# share. After `desktop_begin <prefix> <tool>...`:
#   WORK       a private folder, removed on exit with everything in CLEANUPS
#              (commands run in reverse order);
#   fail TEXT  reports, shows the tail of every log in WORK and of the files
#              in FAIL_LOGS, and ends with status 1;
#   wait_for WHAT CMD...  polls CMD; the limit only stops a hung run;
#   a private user session (runtime folder for the single-instance guard,
#   data, cache, config, home; DATA is the till's data folder) and the web
#   view's software-rendering settings.
# `desktop_preferences KEY VALUE...` writes the stored preferences of the
# till (DATA: its data folder); `desktop_cashier_offline` those of a till
# where "cajero" signed in before and whose server does not answer.
# `desktop_start_till BIN` starts the X server and the program (output in
# WORK/till.log) and sets pid and wid once its window shows; `activate_window`
# gives that window the keyboard. `desktop_start_x`
# alone starts a private X server, `window_id`/`has_window`
# find the program's window and `shot NAME` leaves a screenshot in OUT.
DESKTOP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CLEANUPS=()
FAIL_LOGS=()

desktop_cleanup() {
  for ((i=${#CLEANUPS[@]}-1; i>=0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$WORK"
}

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.log "${FAIL_LOGS[@]}"; do [ -e "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}

wait_for() {
  local what=$1; shift
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.1; done
  fail "gave up waiting: $what"
}

desktop_begin() {
  local prefix=$1; shift
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
  done
  WORK=$(mktemp -d "/tmp/tallix-$prefix.XXXXXX")
  trap desktop_cleanup EXIT
  mkdir -m 0700 "$WORK/run"
  export XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
         XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home"
  DATA="$XDG_DATA_HOME/com.tallix.pos"
  mkdir -p "$HOME" "$DATA"
  FAIL_LOGS+=("$DATA/tallix-pos.log")
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
}

desktop_preferences() {
  local sql="CREATE TABLE preferences(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
  while [ $# -ge 2 ]; do
    sql+="INSERT INTO preferences VALUES ('${1//\'/\'\'}', '${2//\'/\'\'}');"
    shift 2
  done
  sqlite3 "$DATA/preferences.db" "$sql"
}

desktop_cashier_offline() {
  local session='{"branchId":"br-centro","branchName":"Sucursal Centro","organizationName":"Minimarket Don Pepe","userFullName":"Felipe González","userRole":"user","seeExactStock":false,"loginId":"cajero","branches":[{"id":"br-centro","name":"Sucursal Centro"}]}'
  desktop_preferences tallix_api_url http://127.0.0.1:9 tallix_desktop_session "$session"
}

desktop_start_till() {
  desktop_start_x
  "$1" </dev/null >"$WORK/till.log" 2>&1 &
  pid=$!
  CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
  wait_for "the window" has_window
  wid=$(window_id)
}

desktop_start_x() {
  # shellcheck disable=SC1091
  source "$DESKTOP_ROOT/scripts/test-services/xvfb.sh"
  [ -n "${DISPLAY:-}" ] || fail "no X server"
}

# Gives the window the keyboard; --sync alone may wait forever for a window
# manager that never confirms.
activate_window() { timeout 10 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true; }

window_id() { xdotool search --onlyvisible --name '^Tallix POS$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_id)" ]; }

shot() { command -v import >/dev/null 2>&1 && import -window root "$OUT/desktop-$1.png" || true; }
