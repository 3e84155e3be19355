#!/usr/bin/env bash
# Runs the browser end-to-end tests against the app of a build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
export TALLIX_BUILD_DIR=$(realpath "$BUILD_DIR")
node --test e2e/
