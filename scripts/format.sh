#!/usr/bin/env bash
# Formats the C++ sources (clang-format, .clang-format) and the web app (Biome, webapp/biome.json).
# With --check, changes nothing and fails when a file is not formatted; the test command runs that.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ "${1:-}" = "--check" ]; then
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-19 --dry-run --Werror
  (cd webapp && npx --no-install biome format)
else
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-19 -i
  (cd webapp && npx --no-install biome format --write)
fi
