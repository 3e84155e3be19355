#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again:
# apt is only asked when a package is missing, npm only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  libboost1.81-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev ca-certificates
  libicu-dev libsodium-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcups2-dev cups cups-client cups-bsd
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  xvfb xdotool x11-utils imagemagick
  openbox
  chromium
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js comes with the machine image; install Debian's only where it is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  stamp=node_modules/.tallix-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
fi
