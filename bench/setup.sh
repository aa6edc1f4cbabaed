#!/usr/bin/env bash
# What the benchmark scripts need beyond the project's own setup: the Go toolchain (from
# bookworm-backports) for the net/http baseline, and what ngtcp2's example programs need
# to build for the direct transport's baseline. Idempotent.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
if ! command -v /usr/lib/go-1.23/bin/go >/dev/null 2>&1; then
  echo "bench: installing golang-1.23-go from backports" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -t bookworm-backports golang-1.23-go >/dev/null
fi
# The real ImageMagick for the attachments benchmark (a stand-in may sit earlier on PATH).
if [ ! -x /usr/bin/convert ] || ! /usr/bin/convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "bench: installing imagemagick" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick >/dev/null
fi
# What ngtcp2's example programs need to build, for the baseline of the direct transport.
missing=""
for pkg in libnghttp3-dev libev-dev; do
  dpkg-query -W -f '${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  echo "bench: installing$missing" >&2
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -t bookworm-backports --no-install-recommends $missing >/dev/null
fi
