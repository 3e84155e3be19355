#!/usr/bin/env bash
# tallix-pos --version answers without a display and without loading the
# desktop stack; the desktop mode lives in tallix-pos-desktop beside it.
#   version_without_desktop.sh <tallix-pos binary>
set -euo pipefail
TILL=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$TILL" --version) || fail "--version ended with $?"
[[ $out =~ ^[0-9]+(\.[0-9]+)+$ ]] || fail "--version printed '$out'"

# Every library the loader would map for it, dependencies of dependencies included.
loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$TILL")
if grep -Eiq 'gtk|webkit|javascriptcore|libsoup|libsecret|libcups' <<<"$loaded"; then
  fail "tallix-pos loads the desktop stack: $(grep -Ei 'gtk|webkit|javascriptcore|libsoup|libsecret|libcups' <<<"$loaded" | tr -s ' \t\n' ' ')"
fi

desktop=$(dirname "$TILL")/tallix-pos-desktop
[ -x "$desktop" ] || fail "no tallix-pos-desktop beside $TILL"
# Captured first: grep -q ending the pipe early would fail it under pipefail.
desktop_loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$desktop")
grep -q 'webkit2gtk' <<<"$desktop_loaded" || fail "tallix-pos-desktop does not load WebKitGTK"
echo "ok: $out, $(wc -l <<<"$loaded") libraries"
