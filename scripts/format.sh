#!/usr/bin/env bash
# Formats the C++ sources (clang-format, .clang-format) and the web app (Biome, webapp/biome.jsonc).
# With --check, changes nothing and fails when a file is not formatted or the web app's linter
# finds something; the test command runs that. Without it, applies the formatting and the
# linter's safe fixes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ "${1:-}" = "--check" ]; then
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-19 --dry-run --Werror
  (cd webapp && npx --no-install biome check --error-on-warnings)
else
  git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-19 -i
  (cd webapp && npx --no-install biome check --write)
fi
