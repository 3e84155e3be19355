#!/usr/bin/env bash
# The Windows programs under wine, as a shop PC without the WebView2 runtime
# would run them:
#   programs_test.sh <wine64> <tallix-pos.exe> <tallix-pos-desktop.exe> <version>
set -uo pipefail
wine=$1 pos=$2 desktop=$3 version=$4
out=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'kill $browser 2>/dev/null; rm -rf "$out"' EXIT
browser=

# The version, on standard output.
got=$("$wine" "$pos" --version 2>"$out/version.err" | tr -d '\r')
[ "$got" = "$version" ] || fail "--version said '$got', expected '$version'"

# Browser mode prints its address and serves the interface there.
"$wine" "$pos" --browser >"$out/browser.out" 2>"$out/browser.err" </dev/null &
browser=$!
for _ in $(seq 1 300); do
  grep -q '^http' "$out/browser.out" && break
  kill -0 $browser 2>/dev/null || fail "browser mode ended early: $(cat "$out/browser.err")"
  sleep 0.1
done
url=$(head -n1 "$out/browser.out" | tr -d '\r')
case "$url" in http://127.0.0.1:*) ;; *) fail "browser mode printed '$url'" ;; esac
page=$(curl -sS --max-time 10 "$url") || fail "no answer at $url"
grep -q '<title>Tallix POS</title>' <<<"$page" || fail "the page at $url is not the interface"
kill $browser; wait $browser 2>/dev/null; browser=

# Without the WebView2 runtime the window's program ends with 101 after one
# line on standard error, and no window is left behind.
"$wine" "$desktop" >"$out/desktop.out" 2>"$out/desktop.err" </dev/null
status=$?
[ "$status" = 101 ] || fail "tallix-pos-desktop ended with $status: $(cat "$out/desktop.err")"
tr -d '\r' <"$out/desktop.err" | grep -v '^$' >"$out/desktop.lines"
[ "$(wc -l <"$out/desktop.lines")" = 1 ] || fail "expected one line on stderr, got: $(cat "$out/desktop.err")"
grep -q '^tallix-pos: .*WebView2' "$out/desktop.lines" || fail "the line does not name WebView2: $(cat "$out/desktop.lines")"
echo "programs under wine: ok"
