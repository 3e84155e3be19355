# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: starts a private CUPS scheduler with a raw
# queue "TallixTest" that writes its jobs to a file, makes it the default and points
# the CUPS clients of the tests at it (CUPS_SERVER); a second queue,
# "TallixRejects", refuses jobs. Exports
# TALLIX_TEST_CUPS=1 and TALLIX_TEST_CUPS_OUT (the printed bytes) when ready.
tallix_start_cups() {
  if ! command -v cupsd >/dev/null 2>&1 || ! command -v lpadmin >/dev/null 2>&1; then
    echo "test-services: cupsd/lpadmin not installed; CUPS tests will not run" >&2
    return 0
  fi
  local root="$TALLIX_TEST_TMP/cups"
  local sock="$root/cups.sock"
  mkdir -p "$root"/{conf,spool/tmp,cache,state,log}
  # The scheduler runs jobs as an unprivileged user: it must reach the output file.
  chmod 755 "$TALLIX_TEST_TMP" "$root"
  : >"$TALLIX_TEST_TMP/printer.out"
  chmod 666 "$TALLIX_TEST_TMP/printer.out"

  # A raw job needs a process to carry its bytes; the scheduler starts none for
  # a file: device. A private ServerBin adds a backend that writes the device's file.
  mkdir -p "$root/bin/backend"
  local d
  for d in filter daemon cgi-bin driver monitor notifier command; do
    [ -e "/usr/lib/cups/$d" ] && ln -sfn "/usr/lib/cups/$d" "$root/bin/$d"
  done
  cat >"$root/bin/backend/tallixfile" <<'SH'
#!/bin/sh
# tallixfile:/path — copies the job's bytes unchanged into /path.
if [ $# -eq 0 ]; then echo 'file tallixfile "Unknown" "Tallix test file"'; exit 0; fi
out=${DEVICE_URI#tallixfile:}
if [ $# -ge 6 ]; then cat "$6" >"$out"; else cat >"$out"; fi
SH
  chmod 755 "$root/bin" "$root/bin/backend"
  chmod 755 "$root/bin/backend/tallixfile"

  local user group
  if [ "$(id -u)" -eq 0 ]; then user=lp; group=lp; else user=$(id -un); group=$(id -gn); fi
  cat >"$root/conf/cups-files.conf" <<CONF
ServerBin $root/bin
User $user
Group $group
SystemGroup $(id -gn)
ServerRoot $root/conf
StateDir $root/state
CacheDir $root/cache
RequestRoot $root/spool
TempDir $root/spool/tmp
ErrorLog $root/log/error_log
AccessLog $root/log/access_log
PageLog $root/log/page_log
CONF
  cat >"$root/conf/cupsd.conf" <<CONF
Listen $sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
  cupsd -f -c "$root/conf/cupsd.conf" -s "$root/conf/cups-files.conf" >"$root/log/cupsd.out" 2>&1 &
  local pid=$!
  CLEANUPS+=("kill $pid; wait $pid 2>/dev/null")
  local i
  for i in $(seq 1 100); do
    [ -S "$sock" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$sock" ]; then
    echo "test-services: cupsd did not start:" >&2
    cat "$root/log/cupsd.out" "$root/log/error_log" >&2 2>/dev/null || true
    return 0
  fi
  export CUPS_SERVER="$sock"
  lpadmin -p TallixTest -v "tallixfile:$TALLIX_TEST_TMP/printer.out" -E 2>"$root/log/lpadmin.err" &&
    lpadmin -d TallixTest 2>>"$root/log/lpadmin.err" &&
    lpadmin -p TallixRejects -v "tallixfile:/dev/null" -E 2>>"$root/log/lpadmin.err" &&
    cupsreject TallixRejects 2>>"$root/log/lpadmin.err" || {
    echo "test-services: lpadmin failed:" >&2
    cat "$root/log/lpadmin.err" >&2
    return 0
  }
  export TALLIX_TEST_CUPS=1
  export TALLIX_TEST_CUPS_OUT="$TALLIX_TEST_TMP/printer.out"
}
tallix_start_cups
