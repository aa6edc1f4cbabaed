#!/usr/bin/env bash
# The browser keyring's cost beside native tools with the same parameters:
#   - unlocking (one Argon2id derivation, m=65536 KiB, t=3, p=1) in headless Chromium with the
#     web app's own code, beside Debian's `argon2` command; the two keys must be equal;
#   - sealing and opening ENVELOPES (1000) password envelopes in the browser, beside OpenSSL's
#     AES-256-GCM through Node's crypto.
# Medians of RUNS (5) runs. The machine may be shared: compare the ratios.
# Usage: bench/keyring/run.sh   (needs webapp/node_modules, Chromium and the argon2 package)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
trap 'rm -rf "$out"' EXIT
(cd "$here/../../webapp" && KEYRING_BENCH_OUT="$out" npx --no-install vite build --config "$here/vite.config.mjs")
node "$here/bench.mjs" "$out/bench.js"
