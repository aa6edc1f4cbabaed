#!/usr/bin/env bash
# The seeded convergence run of the resource tests at length: SEEDS runs (20 by default) of
# OPS random operations each (3000 by default) between three or four simulated devices,
# starting at seed FIRST_SEED. A failure prints its seed; rerun just that one with
# FIRST_SEED=<seed> SEEDS=1.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
flock /tmp/tw-build.lock cmake --build --preset asan --target tw_resources_test >/dev/null
TW_CONVERGENCE_FIRST_SEED=${FIRST_SEED:-1} TW_CONVERGENCE_SEEDS=${SEEDS:-20} TW_CONVERGENCE_OPS=${OPS:-3000} \
  build/asan/bin/tw_resources_test --gtest_filter='Convergence.*'
