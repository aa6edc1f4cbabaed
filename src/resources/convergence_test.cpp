// Devices of one account converge whatever the order of their edits and sessions. The run
// is seeded; TW_CONVERGENCE_FIRST_SEED, TW_CONVERGENCE_SEEDS and TW_CONVERGENCE_OPS run
// other and longer ones (bench/convergence/run.sh).
#include "testing/convergence.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tw::testing {
namespace {

// Reads an integer override from the environment. An unset or empty variable gives the fallback.
// Text that atoll cannot parse gives 0, so a bad TW_CONVERGENCE_SEEDS runs no seed and the checks
// at the end fail.
int64_t fromEnv(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

TEST(Convergence, RandomEditsAndSessions) {
  const int64_t seeds = fromEnv("TW_CONVERGENCE_SEEDS", 3);
  const int64_t operations = fromEnv("TW_CONVERGENCE_OPS", 1000);
  const int64_t first = fromEnv("TW_CONVERGENCE_FIRST_SEED", 1);
  ConvergenceStats total;
  // Seeds run from first to first + seeds - 1. Odd seeds use 4 devices and even ones 3, so the
  // default seeds 1, 2 and 3 run with 4, 3 and 4 devices.
  for (int64_t seed = first; seed < first + seeds; ++seed) {
    ConvergenceStats stats;
    auto failures = RunConvergence(ConvergenceOptions{.seed = static_cast<uint64_t>(seed),
                                                      .devices = 3 + static_cast<int>(seed % 2),
                                                      .operations = static_cast<int>(operations)},
                                   stats);
    for (const auto& f : failures) ADD_FAILURE() << f;
    // Stops at the first failing seed so its failures are not buried under later ones. That seed's
    // stats are not added to the total.
    if (!failures.empty()) break;
    total.creates += stats.creates;
    total.edits += stats.edits;
    total.deletes += stats.deletes;
    total.restores += stats.restores;
    total.purges += stats.purges;
    total.sessions += stats.sessions;
    total.fetched += stats.fetched;
    total.conflicts += stats.conflicts;
    total.settled += stats.settled;
  }
  // Prints the requested seed count even when the loop broke early.
  std::printf(
      "convergence: %lld seeds x %lld operations: %lld creates, %lld edits, %lld deletes, %lld restores, "
      "%lld purges, %lld sessions, %lld fetched, %lld conflicts, %lld settled\n",
      static_cast<long long>(seeds), static_cast<long long>(operations), static_cast<long long>(total.creates),
      static_cast<long long>(total.edits), static_cast<long long>(total.deletes),
      static_cast<long long>(total.restores), static_cast<long long>(total.purges),
      static_cast<long long>(total.sessions), static_cast<long long>(total.fetched),
      static_cast<long long>(total.conflicts), static_cast<long long>(total.settled));
  // The run must reach the interesting paths, or it proves little.
  EXPECT_GT(total.conflicts, 0);
  EXPECT_GT(total.settled, 0);
  EXPECT_GT(total.fetched, 0);
}

}  // namespace
}  // namespace tw::testing
