#!/usr/bin/env bash
# Runs every test: the GoogleTest suites through CTest, then the browser
# end-to-end tests. Services the tests talk to for real (CUPS, the Secret
# Service, an X display) are started by scripts/test-services/*.sh and stopped
# on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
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

ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 900

if [ -x scripts/run-e2e.sh ]; then
  scripts/run-e2e.sh "$BUILD_DIR"
fi
