/*
 * Runs one seeded simulation over several SyncDevices: random local changes and pairwise sessions,
 * each session followed by per-device checks, then all-pairs sessions until nothing changes, then
 * final cross-device checks. Successful creates and edits go into made_ and stored archives into
 * archived_, so the end can tell whether a version was lost. Failures are text lines naming seed
 * and step; the first ends the random phase and skips the later phases.
 */
#include "testing/convergence.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "base/format.hpp"
#include "resources/typedata.hpp"
#include "testing/sync_device.hpp"

namespace tw::testing {
namespace {

using syncstate::Ordering;
using syncstate::VersionVector;

// Small pools, so that independent edits often produce equal content.
const char* const kTitles[] = {"alpha", "beta", "gamma"};
const char* const kBodies[] = {"one", "two", "three"};
const char* const kTags[] = {"x", "y"};

// True when v compares Before or Equal to later, so an identical vector counts as covered and a
// concurrent one does not.
bool covers(const VersionVector& later, const VersionVector& v) {
  Ordering o = v.Compare(later);
  return o == Ordering::Before || o == Ordering::Equal;
}

// A version some device held at some time: made there, or archived there.
struct Version {
  std::string id;
  VersionVector vector;
  std::string what;
};

class Simulation {
 public:
  // Devices are named dev0, dev1 and so on, and the generator is seeded from o.seed, so a seed
  // replays the same run.
  Simulation(const ConvergenceOptions& o, ConvergenceStats& stats) : o_(o), stats_(stats), rng_(o.seed) {
    for (int i = 0; i < o.devices; ++i) devices_.push_back(std::make_unique<SyncDevice>("dev" + std::to_string(i)));
  }

  std::vector<std::string> Run() {
    for (step_ = 0; step_ < o_.operations && failures_.empty(); ++step_) randomStep();
    if (failures_.empty()) quiesce();
    if (failures_.empty()) checkFinal();
    return failures_;
  }

 private:
  template <class... A>
  void fail(const char* format, const A&... args) {
    failures_.push_back(Sprintf("seed %d, step %d: ", static_cast<int64_t>(o_.seed), static_cast<int64_t>(step_)) +
                        Sprintf(format, args...));
  }
  template <class T>
  bool ok(const Result<T>& r, const char* what) {
    if (r) return true;
    fail("%s: %v", what, r.error());
    return false;
  }

  // Uniform in [0, n - 1]; n must be at least 1, which is why the id lists are checked for
  // emptiness first.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }
  template <class T, size_t N>
  const T& any(const T (&pool)[N]) {
    return pool[below(N)];
  }
  std::vector<std::string> tags() {
    std::vector<std::string> out;
    for (const char* t : kTags) {
      if (coin()) out.push_back(t);
    }
    return out;
  }

  // Sorted by id so that an index drawn from the generator picks the same row for a seed; a failed
  // query records a failure and answers empty, which callers treat as nothing to pick.
  std::vector<std::string> ids(SyncDevice& d, const char* where) {
    std::vector<std::string> out;
    auto rows = d.db().Query(std::string("SELECT id FROM resources WHERE ") + where + " ORDER BY id");
    if (!ok(rows, "list ids")) return out;
    for (const auto& row : *rows) out.push_back(row.String(0));
    return out;
  }
  std::optional<VersionVector> tombstone(SyncDevice& d, const std::string& id) {
    auto row = d.db().QueryRow("SELECT version_vector FROM tombstones WHERE resource_id = ?1", id);
    if (!row) return std::nullopt;
    auto v = VersionVector::ParseJSON(row->String(0));
    return v ? std::optional(*v) : std::nullopt;
  }

  void made(const Result<resources::Resource>& r, const char* what) {
    if (!ok(r, what)) return;
    made_.push_back(Version{r->ID, r->VersionVector, what});
  }

  void randomStep() {
    SyncDevice& d = *devices_[below(devices_.size())];
    // Of 100 rolls: 12 create, 28 edit, 8 delete, 5 restore, 3 purge, and the other 44 hold a
    // session.
    size_t roll = below(100);
    if (roll < 12) {
      // Ids from the run, not the database, so that a seed replays the same run.
      char id[40];
      // The counter is bumped first, so the third create gets an id ending in 000000000003.
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(++stats_.creates));
      made(d.Create(any(kTitles), any(kBodies), tags(), id), "create");
    } else if (roll < 40) {
      auto live = ids(d, "deleted_at IS NULL AND is_stub = 0");
      if (live.empty()) return;
      ++stats_.edits;
      made(d.Edit(live[below(live.size())], any(kTitles), any(kBodies), tags()), "edit");
    } else if (roll < 48) {
      auto live = ids(d, "deleted_at IS NULL");
      if (live.empty()) return;
      ++stats_.deletes;
      ok(d.service().Delete(live[below(live.size())], d.caller()), "delete");
    } else if (roll < 53) {
      auto trashed = ids(d, "deleted_at IS NOT NULL");
      if (trashed.empty()) return;
      ++stats_.restores;
      ok(d.service().Restore(trashed[below(trashed.size())], d.caller()), "restore");
    } else if (roll < 56) {
      auto trashed = ids(d, "deleted_at IS NOT NULL");
      if (trashed.empty()) return;
      ++stats_.purges;
      ok(d.service().Purge(trashed[below(trashed.size())], d.caller()), "purge");
    } else {
      // Two distinct devices: b is drawn from size - 1 values and bumped past a; with 3 devices
      // and a = 1, b = 0 stays 0 and b = 1 becomes 2.
      size_t a = below(devices_.size()), b = below(devices_.size() - 1);
      if (b >= a) ++b;
      session(*devices_[a], *devices_[b], 0.5);
    }
  }

  // Both catalogues are built before either side applies the other's, as in a session.
  void session(SyncDevice& a, SyncDevice& b, double settleChance) {
    ++stats_.sessions;
    auto ca = a.store().Catalog();
    auto cb = b.store().Catalog();
    if (!ok(ca, "catalog") || !ok(cb, "catalog")) return;
    resources::ApplyResult ra, rb;
    if (!ok(a.store().ApplyCatalog(a.owner(), b.slot(), *cb, ra), "apply")) return;
    if (!ok(b.store().ApplyCatalog(b.owner(), a.slot(), *ca, rb), "apply")) return;
    // Each side then calls FetchStubsFrom against the other with that peer's catalogue from the
    // start of the session; a failure ends the session before its checks.
    for (auto [x, p, peerCatalog] : {std::tuple{&a, &b, &*cb}, std::tuple{&b, &a, &*ca}}) {
      auto fetched = x->FetchStubsFrom(*p, *peerCatalog);
      if (!ok(fetched, "fetch stubs")) return;
      stats_.fetched += *fetched;
    }
    // Conflicts are counted with repeats, but each distinct id gets one draw and at most one
    // settle, in the sorted order the set gives, which keeps draws reproducible.
    stats_.conflicts += static_cast<int64_t>(ra.Conflicts.size() + rb.Conflicts.size());
    for (const auto& id : std::set<std::string>(ra.Conflicts.begin(), ra.Conflicts.end())) {
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < settleChance) settle(a, b, id);
    }
    for (const auto& id : std::set<std::string>(rb.Conflicts.begin(), rb.Conflicts.end())) {
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < settleChance) settle(b, a, id);
    }
    checkRound(a);
    checkRound(b);
  }

  // Stores every field of the copy as a conflict version tagged with side and source slot, and
  // records its vector in archived_ only when storing succeeded.
  void archive(SyncDevice& x, const resources::Resource& copy, const char* side, const std::string& from) {
    resources::ConflictVersion v{.ResourceID = copy.ID,
                                 .Side = side,
                                 .FromDevice = from,
                                 .Title = copy.Title,
                                 .Description = copy.Description,
                                 .TypeData = copy.TypeData,
                                 .ContentHash = copy.ContentHash,
                                 .VersionVector = copy.VersionVector,
                                 .Tags = copy.Tags};
    if (!ok(x.store().ArchiveConflictVersion(v), "archive")) return;
    archived_.push_back(Version{copy.ID, copy.VersionVector, "archived"});
  }

  // Settles a conflict the way a person does from the live side: keep one copy, archive
  // the other. The tombstone side waits for the live side to settle.
  void settle(SyncDevice& x, SyncDevice& p, const std::string& id) {
    auto mine = x.store().GetFull(id);
    if (!mine) return;
    auto theirs = p.store().GetFull(id);
    if (theirs) {
      // Acts only when both hold the id with concurrent vectors and the peer's copy is full.
      if (mine->VersionVector.Compare(theirs->VersionVector) != Ordering::Concurrent || theirs->IsStub) return;
      ++stats_.settled;
      // Keeping x's copy needs it to be full; otherwise x's full copy, if any, is archived and the
      // peer's is pulled. Either way the settle is made against the peer's vector.
      if (!mine->IsStub && coin()) {
        archive(x, *theirs, "remote", p.slot());
      } else {
        if (!mine->IsStub) archive(x, *mine, "local", "");
        if (!ok(x.PullFrom(p, id), "pull")) return;
      }
      ok(x.store().SettleConflict(id, theirs->VersionVector), "settle");
      return;
    }
    auto deleted = tombstone(p, id);
    // The peer deleted the id: act only when x holds a full copy concurrent with the tombstone's
    // vector.
    if (!deleted || mine->IsStub || mine->VersionVector.Compare(*deleted) != Ordering::Concurrent) return;
    ++stats_.settled;
    // Either keep the copy live by settling against the deletion, or archive it and delete it here
    // as well.
    if (coin()) {
      ok(x.store().SettleConflict(id, *deleted), "settle against a deletion");
    } else {
      archive(x, *mine, "local", "");
      ok(x.service().Delete(id, x.caller()), "delete the conflicting copy");
    }
  }

  void checkRound(SyncDevice& d) {
    for (const auto& id : ids(d, "deleted_at IS NULL AND id IN (SELECT resource_id FROM tombstones)")) {
      fail("%s holds %s both live and deleted", d.slot(), id);
    }
    auto rows = d.db().Query(
        "SELECT id, title, type_data, content_hash FROM resources WHERE deleted_at IS NULL AND is_stub = 0");
    if (!ok(rows, "read copies")) return;
    for (const auto& row : *rows) {
      // The hash is recomputed from title and type data, with an empty third argument, and
      // compared with the stored bytes; a null hash fails as well.
      if (row.IsNull(3) ||
          resources::contentHash(row.String(1), row.String(2), {}) != std::get<db::Bytes>(row.Get(3)).data) {
        fail("%s holds %s with a hash that is not its content's", d.slot(), row.String(0));
      }
    }
  }

  // Every device's rows and tombstones, for telling whether a round changed anything.
  std::string snapshot() {
    // Stubs, deleted rows and tombstones all appear, each device's block ended by --, so any
    // change to them shows.
    std::string out;
    for (auto& d : devices_) {
      auto rows = d->db().Query(
          "SELECT id || version_vector || hex(content_hash) || is_stub || (deleted_at IS NULL) FROM resources "
          "UNION ALL SELECT resource_id || version_vector FROM tombstones ORDER BY 1");
      if (!ok(rows, "snapshot")) return out;
      for (const auto& row : *rows) out += row.String(0) + "\n";
      out += "--\n";
    }
    return out;
  }

  void quiesce() {
    constexpr int kMaxRounds = 30;
    // Each round holds a session between every pair with settleChance 1.0, so every conflict found
    // is settled; with 3 devices that is 3 sessions a round. A round that leaves the snapshot
    // unchanged ends it.
    for (int round = 0; round < kMaxRounds && failures_.empty(); ++round) {
      std::string before = snapshot();
      for (size_t i = 0; i < devices_.size(); ++i) {
        for (size_t j = i + 1; j < devices_.size(); ++j) session(*devices_[i], *devices_[j], 1.0);
      }
      ++stats_.quietRounds;
      if (snapshot() == before) return;
    }
    if (failures_.empty()) fail("still changing after %d rounds of sessions between every pair", kMaxRounds);
  }

  struct Held {
    std::string vector, hash;
    bool operator==(const Held&) const = default;
  };
  std::map<std::string, Held> live(SyncDevice& d) {
    std::map<std::string, Held> out;
    auto rows = d.db().Query("SELECT id, version_vector, hex(content_hash) FROM resources WHERE deleted_at IS NULL");
    if (!ok(rows, "read live rows")) return out;
    for (const auto& row : *rows) out[row.String(0)] = Held{row.String(1), row.String(2)};
    return out;
  }

  void checkFinal() {
    SyncDevice& first = *devices_[0];
    auto expected = live(first);
    for (auto& d : devices_) {
      if (int64_t stubs = d->Count("SELECT count(*) FROM resources WHERE deleted_at IS NULL AND is_stub"); stubs) {
        fail("%s still holds %d stubs", d->slot(), stubs);
      }
      if (live(*d) != expected) fail("%s and %s hold different live copies", d->slot(), first.slot());
    }
    std::map<std::string, std::string> tombstones;
    for (auto& d : devices_) {
      auto rows = d->db().Query("SELECT resource_id, version_vector FROM tombstones");
      if (!ok(rows, "read tombstones")) return;
      for (const auto& row : *rows) {
        // Tombstones from every device are merged by id; a second, different vector for the same
        // id is a failure.
        auto [it, first] = tombstones.emplace(row.String(0), row.String(1));
        if (!first && it->second != row.String(1))
          fail("tombstones of %s differ: %s, %s", it->first, it->second, row.String(1));
      }
    }
    // A made version passes when the final live vector covers it or, for an id with no live copy,
    // its tombstone covers it; failing that, an archived copy of the same id must cover it.
    for (const Version& v : made_) {
      if (auto it = expected.find(v.id); it != expected.end()) {
        auto final = VersionVector::ParseJSON(it->second.vector);
        if (final && covers(*final, v.vector)) continue;
      } else if (auto t = tombstones.find(v.id); t != tombstones.end()) {
        auto deleted = VersionVector::ParseJSON(t->second);
        if (deleted && covers(*deleted, v.vector)) continue;
      }
      bool kept = false;
      for (const Version& a : archived_) kept = kept || (a.id == v.id && covers(a.vector, v.vector));
      if (!kept) fail("the %s of %s at %s was lost", v.what, v.id, v.vector.JSON());
    }
  }

  const ConvergenceOptions o_;
  ConvergenceStats& stats_;
  std::mt19937_64 rng_;
  std::vector<std::unique_ptr<SyncDevice>> devices_;
  std::vector<Version> made_, archived_;
  std::vector<std::string> failures_;
  int step_ = 0;
};

}  // namespace

std::vector<std::string> RunConvergence(const ConvergenceOptions& options, ConvergenceStats& stats) {
  return Simulation(options, stats).Run();
}

}  // namespace tw::testing
