# Sourced by scripts/run-tests.sh (and by the desktop smoke test when run on
# its own): starts a private X server on a free display, with a window manager
# when one is installed, and exports DISPLAY. Both are stopped through CLEANUPS.
if command -v Xvfb >/dev/null 2>&1; then
  _xvfb_display_file=$(mktemp "${TALLIX_TEST_TMP:-/tmp}/xvfb-display.XXXXXX")
  # -displayfd lets the server pick a free display and say which once it is ready.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$_xvfb_display_file" >/dev/null 2>&1 &
  _xvfb_pid=$!
  CLEANUPS+=("kill $_xvfb_pid 2>/dev/null; wait $_xvfb_pid 2>/dev/null")
  for _ in $(seq 1 200); do
    [ -s "$_xvfb_display_file" ] && break
    kill -0 "$_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$_xvfb_display_file" ]; then
    export DISPLAY=":$(head -n1 "$_xvfb_display_file" | tr -d '[:space:]')"
    if command -v openbox >/dev/null 2>&1; then
      openbox --sm-disable >/dev/null 2>&1 &
      _xvfb_wm_pid=$!
      CLEANUPS+=("kill $_xvfb_wm_pid 2>/dev/null; wait $_xvfb_wm_pid 2>/dev/null")
      # Windows mapped before the manager runs would start unmanaged.
      for _ in $(seq 1 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.05
      done
    fi
  else
    echo "xvfb.sh: the X server did not start" >&2
  fi
  rm -f "$_xvfb_display_file"
else
  echo "xvfb.sh: Xvfb is not installed; desktop tests will be skipped" >&2
fi
