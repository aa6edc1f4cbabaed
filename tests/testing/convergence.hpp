// A randomized check that devices of one account converge: several SyncDevices make random
// creates, edits, deletes, restores and purges and hold sessions in random pairs (both
// catalogues exchanged and applied, stubs fetched from the peer, some conflicts settled by
// a random side: the losing copy archived, then the winner settled over both vectors).
// Finally every pair keeps exchanging, settling every conflict, until nothing changes.
//
// Checked after every session: no id is both live and deleted on a device, every full
// copy's hash is the hash of its content. Checked at the end: no stubs; every device holds
// the same live ids with the same vectors and hashes; the tombstones of an id carry one
// merged vector; every edit ever made either is covered by the final vector (it won or a
// later edit saw it), or by a deletion that saw it, or by an archived copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::testing {

struct ConvergenceOptions {
  uint64_t seed = 1;
  int devices = 3;
  int operations = 1000;  // local changes and sessions together
};

struct ConvergenceStats {
  int64_t creates = 0, edits = 0, deletes = 0, restores = 0, purges = 0;
  int64_t sessions = 0, fetched = 0, conflicts = 0, settled = 0, quietRounds = 0;
};

// Runs one simulation. Each violated invariant is one line naming the seed; an empty list
// means the devices converged.
std::vector<std::string> RunConvergence(const ConvergenceOptions& options, ConvergenceStats& stats);

}  // namespace tw::testing
