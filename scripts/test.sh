#!/usr/bin/env bash
# Sets up this machine, builds everything under AddressSanitizer and runs every test:
# the C++ tests through CTest, then the web app's own tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
status=0
if [ -f webapp/package.json ] && grep -q '"test"' webapp/package.json; then
  (cd webapp && npm test --silent) || status=1
fi
# CTest last, so its closing line is the last thing printed.
ctest --preset asan || status=1
exit $status
