#!/usr/bin/env bash
# Sets up this machine, checks the formatting, the web app's lint and the locking with clang,
# builds everything under AddressSanitizer and runs every test:
# the web app's unit and browser tests, then the C++ tests through CTest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
status=0
# Formatting and lint: a file that is not formatted, or a finding of the web app's linter, fails
# the run (scripts/format.sh fixes the formatting and the safe findings).
bash scripts/format.sh --check || { echo "not formatted or not lint-clean: see above" >&2; status=1; }
# Locking: clang's thread-safety analysis, as errors, over the libraries and the node.
cmake --preset tsa >/dev/null
cmake --build --preset tsa
cmake --preset asan >/dev/null
cmake --build --preset asan
if [ -f webapp/package.json ]; then
  (cd webapp && npm test --silent) || status=1
  # Browser tests: Chromium against the node just built, on temporary data directories.
  (cd webapp && TW_NODE_BIN="$PWD/../build/asan/bin/node" npm run e2e --silent) || status=1
fi
# CTest last, so its closing line is the last thing printed.
ctest --preset asan || status=1
exit $status
