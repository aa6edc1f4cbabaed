#!/usr/bin/env bash
# What the benchmark scripts need beyond the project's own setup: the Go toolchain (from
# bookworm-backports) for the net/http baseline. Idempotent.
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
