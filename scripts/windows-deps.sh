#!/usr/bin/env bash
# Installs the Windows cross toolchain and builds the dependency prefix of the
# Windows build (x86_64-w64-mingw32, posix threads, static libraries) from
# Debian's own source packages, plus the WebView2 SDK from NuGet.
#
# The prefix lives outside the clone, keyed by everything that goes into it
# (source package versions, compiler versions, this script and the files it
# uses), so a second run, or another clone, finds it at once. The clone gets a
# link to it: build/windows-prefix, which the toolchain file reads.
#
# Environment: TALLIX_WINDOWS_DEPS_CACHE (cache root), JOBS (at most 2 used).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
REPO=$PWD

T0=$(date +%s)
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-2}
[ "$JOBS" -gt 2 ] && JOBS=2
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export HOME=${HOME:-/root}

log() { echo "windows-deps: $*"; }
die() { echo "windows-deps: $*" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=900 -q "$@" </dev/null; }

# ------------------------------------------------------------------ packages
APT_PACKAGES=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev mingw-w64-tools
  libz-mingw-w64-dev
  wine64 wine msitools wixl
  dpkg-dev build-essential autoconf automake libtool cmake ninja-build pkg-config ccache tcl python3
  googletest libboost1.81-dev nlohmann-json3-dev
)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
command -v dotnet >/dev/null 2>&1 ||
  die "dotnet not found: the .NET SDK restores the WebView2 SDK (NuGet) and is not a Debian package"

# apt-get source needs deb-src entries. They are made from the machine's own
# Debian entries, so the sources are those of the packages installed here.
SRC_LIST=/etc/apt/sources.list.d/tallix-deb-src
add_deb_src() {
  local tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    [ "$f" = "$SRC_LIST.sources" ] && continue
    # One stanza per paragraph; keep those of the Debian archive.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /debian-archive-keyring/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    $SUDO install -m 644 "$tmp" "$SRC_LIST.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list |
      grep -E '/debian(-security)?/?[[:space:]]' |
      sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >"$tmp" || true
    [ -s "$tmp" ] && $SUDO install -m 644 "$tmp" "$SRC_LIST.list"
  fi
  rm -f "$tmp"
  [ -e "$SRC_LIST.sources" ] || [ -e "$SRC_LIST.list" ] || die "no Debian apt entry to derive a deb-src entry from"
  apt_get update -qq
}

SOURCES=(icu curl sqlite3 libsodium brotli)
# The .dsc that apt-get source would fetch names the version; nothing is downloaded.
src_version() {
  apt-get source --only-source --print-uris "$1" 2>/dev/null |
    sed -nE "s/^'[^']*' $1_([^ ]*)\.dsc .*/\1/p" | head -n1
}
if [ -z "$(src_version icu)" ]; then
  log "adding deb-src entries"
  add_deb_src
  [ -n "$(src_version icu)" ] || die "apt-get source cannot see the icu source package"
fi

# ------------------------------------------------------------------ cache key
pkg_version() { dpkg-query -W -f='${Version}' "$1"; }
key_inputs() {
  for s in "${SOURCES[@]}"; do echo "source $s $(src_version "$s")"; done
  for p in gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
           mingw-w64-x86-64-dev libz-mingw-w64-dev googletest; do
    echo "package $p $(pkg_version "$p")"
  done
  echo "cross $($HOST-g++-posix --version | head -n1)"
  echo "native $(g++ --version | head -n1)"
  echo "cmake $(cmake --version | head -n1)"
  (cd "$REPO" && sha256sum scripts/windows-deps.sh scripts/windows/webview2/*)
}
KEY_TEXT=$(key_inputs)
KEY=$(printf '%s\n' "$KEY_TEXT" | sha256sum | cut -c1-16)

CACHE_ROOT=${TALLIX_WINDOWS_DEPS_CACHE:-/var/cache/tallix/windows-deps}
if ! mkdir -p "$CACHE_ROOT" 2>/dev/null || [ ! -w "$CACHE_ROOT" ]; then
  CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/tallix/windows-deps
  mkdir -p "$CACHE_ROOT"
fi
PREFIX=$CACHE_ROOT/$KEY

link_prefix() {
  mkdir -p "$REPO/build"
  ln -sfn "$PREFIX" "$REPO/build/windows-prefix"
  log "prefix $PREFIX (build/windows-prefix), ready in $(($(date +%s) - T0)) s"
}

if [ -f "$PREFIX/.complete" ]; then
  link_prefix
  exit 0
fi

# One builder per key; a second clone waits and then finds the prefix done.
exec 9>"$CACHE_ROOT/$KEY.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  link_prefix
  exit 0
fi

log "building prefix $KEY (nothing cached for these inputs)"
rm -rf "$PREFIX"
mkdir -p "$PREFIX"/{include,lib/pkgconfig,share/cmake}
printf '%s\n' "$KEY_TEXT" >"$PREFIX/key-inputs.txt"
WORK=$CACHE_ROOT/work-$KEY
rm -rf "$WORK"
mkdir -p "$WORK"
SRC_CACHE=$CACHE_ROOT/sources
mkdir -p "$SRC_CACHE"

# ccache makes a rebuild under a new key (this script changed, say) quick.
# Paths are hashed relative to the cache root, where every key's tree lives.
CCACHE=""
if command -v ccache >/dev/null 2>&1; then
  CCACHE=ccache
  export CCACHE_BASEDIR=$CACHE_ROOT
fi
export CC="$CCACHE $HOST-gcc-posix" CXX="$CCACHE $HOST-g++-posix" AR=$HOST-ar RANLIB=$HOST-ranlib
NATIVE_CC="$CCACHE gcc" NATIVE_CXX="$CCACHE g++"
export WINDRES=$HOST-windres RC=$HOST-windres STRIP=$HOST-strip
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="" LDFLAGS=""
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$HOST/lib/pkgconfig
export PKG_CONFIG_PATH=""
NICE="nice -n 5"
CONFIGURE_CROSS=(--host=$HOST --build="$(gcc -dumpmachine)" --prefix="$PREFIX" --disable-shared --enable-static)
CMAKE_CROSS=(-G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$HOST-gcc-posix -DCMAKE_CXX_COMPILER=$HOST-g++-posix -DCMAKE_RC_COMPILER=$WINDRES
  -DCMAKE_C_COMPILER_LAUNCHER=$CCACHE -DCMAKE_CXX_COMPILER_LAUNCHER=$CCACHE
  -DCMAKE_AR=/usr/bin/$AR -DCMAKE_RANLIB=/usr/bin/$RANLIB
  -DCMAKE_FIND_ROOT_PATH="$PREFIX;/usr/$HOST" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF)

TIMINGS=()
# Runs one step with its output in a log; on failure the log's end is shown.
step() {
  local name=$1; shift
  local t=$(date +%s) logf=$WORK/$name.log
  log "$name ..."
  # A subshell outside any condition, so that errexit holds inside the step.
  set +e
  (set -e; "$@") >"$logf" 2>&1
  local rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    tail -n 60 "$logf" >&2
    die "$name failed (full log: $logf)"
  fi
  TIMINGS+=("$name $(($(date +%s) - t)) s")
  log "$name done in $(($(date +%s) - t)) s"
}

# Unpacks Debian's source package (its patches applied) and prints the tree.
# The version apt prefers comes first; where the archive does not serve it
# (an index can name a security update whose files are missing), the next
# one it lists is taken, and the prefix records which.
fetch_source() {
  local pkg=$1 ver dir
  for ver in $(src_version "$pkg") $(apt-cache showsrc --only-source "$pkg" |
                 sed -n 's/^Version: //p' | sort -rV); do
    dir=$SRC_CACHE/${pkg}_$ver
    if [ ! -f "$dir/.unpacked" ]; then
      rm -rf "$dir" && mkdir -p "$dir"
      if ! (cd "$dir" && apt-get source --only-source -q "$pkg=$ver" </dev/null >"$dir/apt-source.log" 2>&1); then
        echo "apt-get source $pkg=$ver failed:" >&2
        grep -E '^(E|W):' "$dir/apt-source.log" >&2 || true
        rm -rf "$dir"
        continue
      fi
      touch "$dir/.unpacked"
    fi
    echo "built from $pkg $ver" >>"$PREFIX/key-inputs.txt"
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
    return 0
  done
  return 1
}

# Everything in the prefix is static, so the private parts of each
# pkg-config file are its public ones: plain pkg-config gives a full link line.
flatten_pc() {
  local pc=$1 extra_cflags=${2:-}
  python3 - "$pc" "$extra_cflags" <<'EOF'
import re, sys
path, extra = sys.argv[1], sys.argv[2]
lines = open(path).read().splitlines()
fields = {}
for i, l in enumerate(lines):
    m = re.match(r'^([A-Za-z.]+):\s*(.*)$', l)
    if m:
        fields[m.group(1)] = (i, m.group(2))
def merge(pub, priv):
    if priv not in fields:
        return
    pi, pv = fields[priv]
    if pub in fields:
        i, v = fields[pub]
        lines[i] = f"{pub}: {v} {pv}".rstrip()
    else:
        lines.append(f"{pub}: {pv}")
    lines[pi] = ""
merge("Libs", "Libs.private")
merge("Requires", "Requires.private")
merge("Cflags", "Cflags.private")
if extra:
    i, v = fields["Cflags"]
    lines[i] = f"Cflags: {v} {extra}"
open(path, "w").write("\n".join(l for l in lines if l != "") + "\n")
EOF
}

# ------------------------------------------------------------------ zlib
# Prebuilt by Debian (libz-mingw-w64-dev) in the cross compiler's own sysroot.
zlib_check() { test -f /usr/$HOST/lib/libz.a; }
step zlib zlib_check

# ------------------------------------------------------------------ ICU
build_icu() {
  local src
  src=$(fetch_source icu)
  local native=$WORK/icu-native cross=$WORK/icu-cross
  mkdir -p "$native" "$cross"
  # The cross build runs ICU's own tools, so they are built for this machine first.
  (cd "$native" &&
    env -u AR -u RANLIB CC="$NATIVE_CC" CXX="$NATIVE_CXX" CFLAGS="-O1" CXXFLAGS="-O1" \
      "$src/source/configure" --disable-tests --disable-samples --disable-extras \
        --disable-layoutex --disable-icuio &&
    $NICE make -j"$JOBS")
  (cd "$cross" &&
    CPPFLAGS="-DU_STATIC_IMPLEMENTATION" \
      "$src/source/configure" "${CONFIGURE_CROSS[@]}" --with-cross-build="$native" \
        --with-data-packaging=static --disable-tests --disable-samples --disable-extras \
        --disable-layoutex --disable-icuio --disable-tools &&
    $NICE make -j"$JOBS" && mkdir -p "$PREFIX/bin" && make install)
  # On Windows ICU names its static libraries sicu*.a, and installs the data
  # library into bin/ (lib/ gets the empty stub); its pkg-config files say icu*.
  mv "$PREFIX/bin/sicudt.a" "$PREFIX/lib/libicudt.a"
  rm -f "$PREFIX/lib/libsicudt.a"
  for f in "$PREFIX"/lib/libsicu*.a; do
    mv "$f" "$PREFIX/lib/lib${f##*/libs}"
  done
  for pc in "$PREFIX"/lib/pkgconfig/icu-*.pc; do flatten_pc "$pc" -DU_STATIC_IMPLEMENTATION; done
}
step icu build_icu

# ------------------------------------------------------------------ curl
build_curl() {
  local src
  src=$(fetch_source curl)
  local b=$WORK/curl
  mkdir -p "$b"
  # Schannel: the Windows certificate store and TLS, no OpenSSL.
  (cd "$b" &&
    "$src/configure" "${CONFIGURE_CROSS[@]}" --with-schannel --without-openssl --without-gnutls \
      --with-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
      --without-nghttp2 --without-libssh2 --without-librtmp --without-libgsasl \
      --disable-ldap --disable-ldaps --disable-manual &&
    $NICE make -j"$JOBS" -C lib &&
    make -C lib install && make -C include install && make install-pkgconfigDATA)
  flatten_pc "$PREFIX/lib/pkgconfig/libcurl.pc"
}
step curl build_curl

# ------------------------------------------------------------------ SQLite
build_sqlite() {
  local src
  src=$(fetch_source sqlite3)
  local b=$WORK/sqlite3
  mkdir -p "$b"
  # The amalgamation is generated by host tools (tclsh, lemon), then cross-compiled
  # with the options Debian builds its own library with.
  (cd "$b" && env -u AR -u RANLIB CC="$NATIVE_CC" CXX="$NATIVE_CXX" "$src/configure" --disable-tcl >/dev/null &&
    make sqlite3.c)
  local defs
  defs=$(grep -oE -- '-DSQLITE_[A-Z0-9_]+(=[A-Za-z0-9_]+)?' "$src/debian/rules" | grep -v ICU | sort -u | tr '\n' ' ')
  [ -n "$defs" ] || defs="-DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE"
  echo "sqlite options: $defs"
  # shellcheck disable=SC2086
  $NICE $CC $CFLAGS $defs -c "$b/sqlite3.c" -o "$b/sqlite3.o"
  $AR rcs "$PREFIX/lib/libsqlite3.a" "$b/sqlite3.o"
  install -m 644 "$b/sqlite3.h" "$src/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null ||
    install -m 644 "$b/sqlite3.h" "$PREFIX/include/"
  local ver
  ver=$(sed -nE 's/^#define SQLITE_VERSION +"([^"]+)".*/\1/p' "$b/sqlite3.h")
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $ver
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}
step sqlite3 build_sqlite

# ------------------------------------------------------------------ libsodium
build_sodium() {
  local src
  src=$(fetch_source libsodium)
  local b=$WORK/libsodium
  mkdir -p "$b"
  # Debian's tree carries no generated configure (its build runs autoreconf).
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi)
  (cd "$b" && "$src/configure" "${CONFIGURE_CROSS[@]}" --disable-ssp --disable-dependency-tracking &&
    $NICE make -j"$JOBS" && make install)
  # Without it the headers declare every function as imported from a DLL.
  flatten_pc "$PREFIX/lib/pkgconfig/libsodium.pc" -DSODIUM_STATIC
}
step libsodium build_sodium

# ------------------------------------------------------------------ Brotli
build_brotli() {
  local src
  src=$(fetch_source brotli)
  local b=$WORK/brotli
  cmake -S "$src" -B "$b" "${CMAKE_CROSS[@]}" -DBROTLI_DISABLE_TESTS=ON
  $NICE cmake --build "$b" -j "$JOBS" --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$PREFIX/include"
  cp -r "$src/c/include/brotli" "$PREFIX/include/"
  for l in common dec enc; do
    install -m 644 "$b/libbrotli$l-static.a" "$PREFIX/lib/libbrotli$l.a"
    local ver
    ver=$(sed -nE 's/^Version: *//p' "$b/libbrotli$l.pc" 2>/dev/null || true)
    [ -n "$ver" ] || ver=$(src_version brotli | sed 's/-.*//')
    local req=""
    [ "$l" != common ] && req="Requires: libbrotlicommon"
    cat >"$PREFIX/lib/pkgconfig/libbrotli$l.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libbrotli$l
Description: Brotli $l library
Version: $ver
$req
Libs: -L\${libdir} -lbrotli$l
Cflags: -I\${includedir}
EOF
  done
}
step brotli build_brotli

# ------------------------------------------------------------------ GoogleTest
build_googletest() {
  local b=$WORK/googletest
  cmake -S /usr/src/googletest -B "$b" "${CMAKE_CROSS[@]}" -Dgtest_disable_pthreads=ON
  $NICE cmake --build "$b" -j "$JOBS"
  cmake --install "$b"
}
step googletest build_googletest

# ------------------------------------------------------------------ header-only
# Boost and nlohmann-json are Debian's own headers, linked in rather than
# copied; the cross build must not see the rest of /usr/include.
link_headers() {
  ln -sfn /usr/include/boost "$PREFIX/include/boost"
  ln -sfn /usr/include/nlohmann "$PREFIX/include/nlohmann"
  ln -sfn /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/nlohmann_json"
  test -f "$PREFIX/include/boost/version.hpp" && test -f "$PREFIX/include/nlohmann/json.hpp"
}
step headers link_headers

# ------------------------------------------------------------------ WebView2 SDK
restore_webview2() {
  local b=$WORK/webview2
  mkdir -p "$b"
  cp "$REPO"/scripts/windows/webview2/* "$b/"
  # The machine's own NuGet configuration names the registry.
  (cd "$b" && dotnet restore webview2_sdk.csproj --packages "$b/packages")
  local pkg
  pkg=$(find "$b/packages/microsoft.web.webview2" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -f "$pkg/build/native/include/WebView2.h" ] || return 1
  mkdir -p "$PREFIX/webview2"
  cp -r "$pkg/build/native/include" "$PREFIX/webview2/"
  # WebView2.h includes the Windows SDK's EventToken.h; mingw-w64 names it in
  # lower case, and Linux file names are case-sensitive.
  printf '#include <eventtoken.h>\n' >"$PREFIX/webview2/include/EventToken.h"
  cp -r "$pkg/build/native/x64" "$PREFIX/webview2/"
  cp "$pkg/LICENSE.txt" "$pkg/NOTICE.txt" "$PREFIX/webview2/" 2>/dev/null || true
  basename "$pkg" >"$PREFIX/webview2/VERSION"
}
step webview2 restore_webview2

touch "$PREFIX/.complete"
rm -rf "$WORK"
log "times: $(IFS=,; echo "${TIMINGS[*]}" | sed 's/,/, /g')"
link_prefix
