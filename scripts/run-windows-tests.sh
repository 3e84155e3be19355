#!/usr/bin/env bash
# Runs the Windows build's tests (CTest, each program under wine64, the
# build's cross-compiling emulator). The wine prefix is made for this run in
# its temporary folder, and one persistent wineserver serves the whole run, so
# each test program starts in about half a second. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/windows}
shift $(($# > 0 ? 1 : 0))

own_tmp=0
if [ -z "${TALLIX_TEST_TMP:-}" ]; then
  TALLIX_TEST_TMP=$(mktemp -d /tmp/tallix-test.XXXXXX)
  own_tmp=1
fi
export TALLIX_TEST_TMP
export WINEPREFIX=$TALLIX_TEST_TMP/wineprefix
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: wine would offer to download them while making the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64

cleanup() {
  wineserver -k 2>/dev/null || true
  [ "$own_tmp" = 1 ] && rm -rf "$TALLIX_TEST_TMP"
}
trap cleanup EXIT

t=$(date +%s)
"$WINELOADER" wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
# Wine's own background processes (services, plugplay, ...) start with the
# first program and keep its output open; started here, no test waits on them.
"$WINELOADER" cmd.exe /c exit >/dev/null 2>&1 </dev/null
echo "run-windows-tests: wine prefix ready in $(($(date +%s) - t)) s"

t=$(date +%s)
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 --timeout 600 "$@" </dev/null || status=$?
echo "run-windows-tests: tests under wine took $(($(date +%s) - t)) s"
exit "$status"
