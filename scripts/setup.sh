#!/usr/bin/env bash
# Installs everything the node needs to build, run and test on a Debian 12 machine.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SQLITE_PREFIX=${TW_SQLITE_PREFIX:-/opt/tarnwick/sqlite}
STAMP_DIR=/var/lib/tarnwick-setup
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

log() { printf 'setup: %s\n' "$*" >&2; }

# The mirror this machine already uses; nothing else is ever named here.
debian_mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { log "cannot find the Debian mirror in the apt sources"; exit 1; }
  printf '%s\n' "${uri%/}"
}

apt_sources() {
  local mirror list=/etc/apt/sources.list.d/tarnwick.sources changed=0
  mirror=$(debian_mirror)
  local want
  want=$(cat <<SRC
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
)
  if [ ! -f "$list" ] || [ "$(cat "$list")" != "$want" ]; then
    printf '%s\n' "$want" | $SUDO tee "$list" >/dev/null
    changed=1
  fi
  if [ "$changed" = 1 ] || [ ! -f "$STAMP_DIR/apt-updated" ]; then
    log "refreshing package lists"
    $SUDO apt-get update -qq
    $SUDO mkdir -p "$STAMP_DIR" && $SUDO touch "$STAMP_DIR/apt-updated"
  fi
}

DEB_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates curl xz-utils
  libgnutls28-dev libssl-dev libcrypt-dev nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev libarchive-dev libvips-dev libxml2-dev libvips-tools libmimalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tcl dpkg-dev
  age sqlite3 chromium fonts-wqy-microhei fonts-noto-color-emoji python3-fonttools python3-brotli wrk nginx-light procps iproute2 iptables util-linux
  argon2 python3-nacl python3-cryptography
  clang-19 libclang-rt-19-dev clang-format-19
)
BACKPORT_PACKAGES=(libboost1.83-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev)

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || printf '%s ' "$p"
  done
}

install_packages() {
  local miss bmiss
  miss=$(missing_packages "${DEB_PACKAGES[@]}")
  bmiss=$(missing_packages "${BACKPORT_PACKAGES[@]}")
  [ -z "$miss$bmiss" ] && return 0
  apt_sources
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$miss" ]; then
    log "installing: $miss"
    $SUDO apt-get install -y -qq --no-install-recommends $miss >/dev/null
  fi
  if [ -n "$bmiss" ]; then
    log "installing from backports: $bmiss"
    $SUDO apt-get install -y -qq -t bookworm-backports --no-install-recommends $bmiss >/dev/null
  fi
}

sqlite_version_ok() { # $1: version text like 3.46.1
  local IFS=. ; set -- $1
  [ "${1:-0}" -gt 3 ] || { [ "${1:-0}" -eq 3 ] && [ "${2:-0}" -ge 43 ]; }
}

# SQLite with FTS5 trigram and contentless_delete: the system one where it is new enough,
# otherwise the amalgamation generated from Debian's source package of the next release.
install_sqlite() {
  local sysver
  sysver=$(pkg-config --modversion sqlite3 2>/dev/null || echo 0)
  if sqlite_version_ok "$sysver"; then return 0; fi
  if [ -f "$SQLITE_PREFIX/sqlite3.c" ] && [ -x "$SQLITE_PREFIX/bin/sqlite3" ]; then return 0; fi
  apt_sources
  log "building SQLite from Debian's trixie source (once)"
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  (cd "$work" && apt-get source -qq --download-only sqlite3/trixie >/dev/null 2>&1 || apt-get source -qq --download-only sqlite3/trixie)
  local orig
  orig=$(ls "$work"/sqlite3_*.orig.tar.* | head -1)
  mkdir -p "$work/src"
  tar -xf "$orig" -C "$work/src" --strip-components=1
  (cd "$work/src" && ./configure --quiet --enable-fts5 >/dev/null && make -s sqlite3.c >/dev/null)
  $SUDO mkdir -p "$SQLITE_PREFIX/bin"
  $SUDO cp "$work/src/sqlite3.c" "$work/src/sqlite3.h" "$work/src/sqlite3ext.h" "$work/src/shell.c" "$SQLITE_PREFIX/"
  # The shell, built from the same source with the same options, for side-by-side measurements.
  $SUDO gcc -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_MATH_FUNCTIONS -DSQLITE_THREADSAFE=1 \
    -I"$SQLITE_PREFIX" "$SQLITE_PREFIX/shell.c" "$SQLITE_PREFIX/sqlite3.c" \
    -o "$SQLITE_PREFIX/bin/sqlite3" -lpthread -ldl -lm
  log "SQLite $("$SQLITE_PREFIX/bin/sqlite3" --version | cut -d' ' -f1) in $SQLITE_PREFIX"
}

# npm packages of one folder, from its lock file; skipped while the lock is unchanged.
install_npm() { # $1: folder, $2: what it is, for the log
  [ -f "$1/package-lock.json" ] || return 0
  local stamp="$1/node_modules/.tw-lock-hash" want
  want=$(sha256sum "$1/package-lock.json" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  log "installing the npm packages of $2"
  (cd "$1" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  printf '%s\n' "$want" >"$stamp"
}

install_packages
install_sqlite
install_npm "$here/webapp" "the web app"
# The S3-compatible server the storage tests run on loopback.
install_npm "$here/tools/s3rver" "s3rver"
# The official MCP client the tests of the MCP endpoint drive.
install_npm "$here/tools/mcpclient" "the MCP client"
# The age format's community test vectors, read by the backup module's tests.
install_npm "$here/tools/agevectors" "the age test vectors"
