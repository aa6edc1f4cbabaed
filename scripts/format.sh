#!/usr/bin/env bash
# Formats the C++ sources (clang-format, .clang-format) and the web app (Biome, webapp/biome.json).
# With --check, changes nothing and fails when a file is not formatted; the test command runs that.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=(-i)
biome=(npx --no-install biome check --write)
if [ "${1:-}" = "--check" ]; then
  mode=(--dry-run --Werror)
  biome=(npx --no-install biome check)
fi
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-19 "${mode[@]}"
(cd webapp && "${biome[@]}")
