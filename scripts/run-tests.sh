#!/usr/bin/env bash
# Runs the tests of a build folder: "unit" the CTest suite (GoogleTest and the
# view's unit tests), "e2e" the browser end-to-end tests, "all" (the default)
# both. Services the tests talk to for real (CUPS, the Secret Service, an X
# display) are started by scripts/test-services/*.sh and stopped on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
SUITES=${2:-all}
case "$SUITES" in
  unit | e2e | all) ;;
  *) echo "usage: $0 [build-dir] [unit|e2e|all]" >&2; exit 2 ;;
esac
export TALLIX_BUILD_DIR=$(realpath "$BUILD_DIR")
export TALLIX_TEST_TMP=$(mktemp -d /tmp/tallix-test.XXXXXX)

CLEANUPS=()
cleanup() {
  for ((i=${#CLEANUPS[@]}-1; i>=0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$TALLIX_TEST_TMP"
}
trap cleanup EXIT

for svc in scripts/test-services/*.sh; do
  [ -e "$svc" ] || continue
  # shellcheck disable=SC1090
  source "$svc"
done

# A sanitizer build (make test-asan) runs the CTest suite: any report fails
# the test that caused it. Third-party libraries' own leaks are not ours.
# Reports are written to files too: the programs the tests start (the
# devserver, the till) may have their error output thrown away, and a report of
# theirs must fail the run as well.
SANITIZER_LOGS=$TALLIX_TEST_TMP/sanitizer-reports
if [ "${TALLIX_SANITIZERS:-0}" = 1 ]; then
  mkdir -p "$SANITIZER_LOGS"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:log_path=$SANITIZER_LOGS/report}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitizer-leaks.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:log_path=$SANITIZER_LOGS/report}
fi

if [ "$SUITES" != e2e ]; then
  status=0
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 900 || status=$?
  if [ -d "$SANITIZER_LOGS" ] && [ -n "$(ls -A "$SANITIZER_LOGS")" ]; then
    echo "Sanitizer reports:" >&2
    for f in "$SANITIZER_LOGS"/*; do echo "== $f" >&2; cat "$f" >&2; done
    status=1
  fi
  [ "$status" = 0 ] || exit "$status"
fi

if [ "$SUITES" != unit ] && [ "${TALLIX_SANITIZERS:-0}" != 1 ]; then
  scripts/run-e2e.sh "$BUILD_DIR"
fi
