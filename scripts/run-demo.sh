#!/usr/bin/env bash
# Starts the demo server (data kept under the user's data folder) and the till.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
PORT=${TALLIX_DEVSERVER_PORT:-8787}
DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/com.tallix.pos"
SERVER="$BUILD_DIR/devserver/tallix-devserver"
TILL="$BUILD_DIR/src/app/tallix-pos"

for bin in "$SERVER" "$TILL"; do
  [ -x "$bin" ] || { echo "run-demo: $bin is missing; build first (make build)" >&2; exit 1; }
done
mkdir -p "$DATA_DIR"

args=(--port "$PORT" --db "$DATA_DIR/devserver.db")
# The dev builds' own update key signs the demo release feed.
if [ -f build/update-key/minisign.key ]; then
  args+=(--release-key build/update-key/minisign.key)
fi
[ -n "${TALLIX_DEMO_RELEASE_VERSION:-}" ] && args+=(--release-version "$TALLIX_DEMO_RELEASE_VERSION")

"$SERVER" "${args[@]}" 2>"$DATA_DIR/devserver.log" &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null || true' EXIT

# The health check over bash's /dev/tcp, so no HTTP tool is needed.
healthy() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$PORT"
    printf 'GET /api/desktop/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    IFS= read -r status <&3
    [[ "$status" == *" 200 "* ]]
  ) 2>/dev/null
}
for _ in $(seq 100); do
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "run-demo: tallix-devserver stopped; see $DATA_DIR/devserver.log" >&2
    exit 1
  fi
  healthy && break
  sleep 0.2
done
healthy || { echo "run-demo: tallix-devserver did not answer on port $PORT" >&2; exit 1; }
echo "run-demo: tallix-devserver on http://127.0.0.1:$PORT (data: $DATA_DIR/devserver.db)"
echo "run-demo: demo logins: cajero, cajera, supervisor, admin, duena ... password demo1234 ($SERVER --help)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: no display; starting the till in browser mode. Open the address it prints below."
  "$TILL" --browser
else
  "$TILL"
fi
