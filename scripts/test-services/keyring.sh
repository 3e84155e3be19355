# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: starts a private D-Bus session bus and an
# unlocked gnome-keyring (Secret Service) on it, with its keyrings under the
# test folder. Exports DBUS_SESSION_BUS_ADDRESS and TALLIX_TEST_KEYRING=1.
tallix_start_keyring() {
  if ! command -v dbus-daemon >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "test-services: dbus-daemon/gnome-keyring-daemon not installed; vault tests will not run" >&2
    return 0
  fi
  local root="$TALLIX_TEST_TMP/keyring"
  mkdir -p "$root/home" "$root/data" "$root/runtime"
  chmod 700 "$root/runtime"
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || {
    echo "test-services: dbus-daemon did not start" >&2
    return 0
  }
  local address pid
  address=$(printf '%s\n' "$out" | sed -n 1p)
  pid=$(printf '%s\n' "$out" | sed -n 2p)
  CLEANUPS+=("kill $pid")
  export DBUS_SESSION_BUS_ADDRESS="$address"

  printf '%s' "tallix-test" | HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/daemon.log" 2>&1 &
  local kpid=$!
  CLEANUPS+=("kill $kpid")
  local i
  for i in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      export TALLIX_TEST_KEYRING=1
      return 0
    fi
    kill -0 "$kpid" 2>/dev/null || break
    sleep 0.1
  done
  echo "test-services: gnome-keyring did not come up:" >&2
  cat "$root/daemon.log" >&2
}
tallix_start_keyring
