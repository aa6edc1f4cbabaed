#!/usr/bin/env bash
# Stored form of type data (five text fields, then with two secrets sealed) and the content
# hash, beside a plain SHA-256 of bytes of the same size.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target tw_resources_bench >/dev/null
build/bench/bin/tw_resources_bench --benchmark_min_time=0.5
