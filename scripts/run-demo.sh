#!/usr/bin/env bash
# Starts the demo server (data kept under the user's data folder) and the till.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
exec "$BUILD_DIR/src/app/tallix-pos"
