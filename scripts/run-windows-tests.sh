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
# No debugger either: a crash fails its test at once instead of waiting on winedbg.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINELOADER=/usr/lib/wine/wine64

CLEANUPS=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for ((i=${#CLEANUPS[@]}-1; i>=0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  [ "$own_tmp" = 1 ] && rm -rf "$TALLIX_TEST_TMP"
}
trap cleanup EXIT
# Windows make their windows on an X display: the frame's tests, and the
# installer's progress window.
if [ -z "${DISPLAY:-}" ]; then
  # shellcheck disable=SC1091
  source scripts/test-services/xvfb.sh
fi

t=$(date +%s)
"$WINELOADER" wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
# Wine's own background processes (services, plugplay, ...) start with the
# first program and keep its output open; started here, no test waits on them.
"$WINELOADER" cmd.exe /c exit >/dev/null 2>&1 </dev/null
echo "run-windows-tests: wine prefix ready in $(($(date +%s) - t)) s"

status=0
# With the Linux build named, the installer's update test takes version N+1
# from that build's devserver, signed with the dev key both builds carry.
if [ -n "${TALLIX_LINUX_BUILD_DIR:-}" ]; then
  key() { sed -n 's/^TALLIX_UPDATE_PUBKEY:STRING=//p' "$1/CMakeCache.txt"; }
  if [ -z "$(key "$BUILD_DIR")" ] || [ "$(key "$BUILD_DIR")" != "$(key "$TALLIX_LINUX_BUILD_DIR")" ]; then
    echo "run-windows-tests: the Windows build's update key is not the dev key of $TALLIX_LINUX_BUILD_DIR" >&2
    status=1
  fi
  next_msi=$(ls "$BUILD_DIR"/tests/windows/tallix-pos-*-x64.msi | head -1)
  next_version=$(basename "$next_msi" | sed 's/^tallix-pos-\(.*\)-x64\.msi$/\1/')
  "$TALLIX_LINUX_BUILD_DIR/devserver/tallix-devserver" --port 0 --release-key build/update-key/minisign.key \
    --release-file "windows-x86_64=$next_msi" --release-version "$next_version" \
    >"$TALLIX_TEST_TMP/release-devserver.out" 2>/dev/null </dev/null &
  CLEANUPS+=("kill $! 2>/dev/null")
  for _ in $(seq 100); do grep -q 'http://' "$TALLIX_TEST_TMP/release-devserver.out" && break; sleep 0.1; done
  TALLIX_UPDATE_FEED_URL=$(grep -o 'http://[^ ]*' "$TALLIX_TEST_TMP/release-devserver.out")
  export TALLIX_UPDATE_FEED_URL
fi

t=$(date +%s)
# Now and then wine fails to start a program (no output at all, within
# milliseconds): a test gets a second run, and fails only if that fails too.
# CTest's output names every test that needed it.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 --timeout 600 --repeat until-pass:2 "$@" </dev/null || status=$?
echo "run-windows-tests: tests under wine took $(($(date +%s) - t)) s"

# The whole till under wine: the Windows tallix-pos.exe in browser mode, driven
# by Debian's Chromium against the devserver of the Linux build named by
# TALLIX_LINUX_BUILD_DIR (skipped without one).
if [ -n "${TALLIX_LINUX_BUILD_DIR:-}" ]; then
  t=$(date +%s)
  TALLIX_WINDOWS_TILL=$(realpath "$BUILD_DIR/src/app/tallix-pos.exe") \
    TALLIX_BUILD_DIR=$(realpath "$TALLIX_LINUX_BUILD_DIR") \
    node --test ${TALLIX_WINDOWS_E2E:-e2e/sign_in.test.mjs e2e/sale.test.mjs} </dev/null || status=$?
  echo "run-windows-tests: the till under wine in the browser took $(($(date +%s) - t)) s"
fi
exit "$status"
