// Building a space's catalogue, applying a peer's, storing stubs and fetched copies, and
// settling a conflict.
#include "resources/catalog.hpp"

#include <optional>
#include <set>

#include "base/log.hpp"
#include "resources/service.hpp"

namespace tw::resources {
namespace {

using syncstate::Ordering;

enum class Act {
  None,
  Skip,
  Conflict,
  AdoptStub,
  TrashRow,        // with the decision's vector on the tombstone
  SetVector,       // the decision's vector on the live row
  JoinTombstone,   // the decision's vector on the tombstone
  RestoreRow,      // from the trash, with the decision's vector
  TombstoneToStub  // drop the tombstone, then adopt a stub
};

struct Decision {
  Act act = Act::None;
  syncstate::VersionVector vector{};
};

bool sameKnownContent(const Resource& local, const CatalogEntry& e) {
  return !local.ContentHash.empty() && local.ContentHash.Equal(e.ContentHash);
}

// What one entry does to the local state of its id in `space`.
Decision decide(const LocalState& s, const CatalogEntry& e, const std::string& space) {
  if (s.row && !s.trashed) {
    const Resource& local = *s.row;
    if (local.SpaceID != space) return {Act::Skip};
    const Ordering o = local.VersionVector.Compare(e.VersionVector);
    if (o == Ordering::Equal || o == Ordering::After) return {};
    if (e.Deleted) {
      if (o == Ordering::Before) return {Act::TrashRow, local.VersionVector.Merge(e.VersionVector)};
      return {Act::Conflict};
    }
    if (o == Ordering::Before) {
      if (!local.IsStub && sameKnownContent(local, e)) return {Act::SetVector, e.VersionVector};
      return {Act::AdoptStub};
    }
    // Concurrent with the same content: only the vectors differ. A stub keeps its flag,
    // since it holds none of that content; it is fetched like any stub.
    if (sameKnownContent(local, e)) return {Act::SetVector, local.VersionVector.Merge(e.VersionVector)};
    return {Act::Conflict};
  }
  if (!s.tombstone) return {e.Deleted ? Act::None : Act::AdoptStub};
  const Tombstone& tomb = *s.tombstone;
  if (tomb.SpaceID != space) return {Act::Skip};
  const Ordering o = tomb.VersionVector.Compare(e.VersionVector);
  if (e.Deleted) {
    if (o == Ordering::Before || o == Ordering::Concurrent) {
      return {Act::JoinTombstone, tomb.VersionVector.Merge(e.VersionVector)};
    }
    return {};
  }
  if (o == Ordering::Concurrent) return {Act::Conflict};
  if (o != Ordering::Before) return {};
  if (s.row && s.trashed && !s.row->IsStub && sameKnownContent(*s.row, e)) {
    return {Act::RestoreRow, e.VersionVector};
  }
  return {Act::TombstoneToStub};
}

bool adopts(Act a) { return a == Act::AdoptStub || a == Act::TombstoneToStub; }

std::string spaceOrLocal(const std::string& spaceID) { return spaceID.empty() ? "local" : spaceID; }

CatalogEntry entryOf(const Resource& r) {
  return CatalogEntry{.ResourceID = r.ID,
                      .Title = r.Title,
                      .TemplateID = r.TemplateID,
                      .Tags = r.Tags.value_or(std::vector<std::string>{}),
                      .IconResourceID = r.IconResourceID,
                      .UpdatedAt = r.UpdatedAt,
                      .VersionVector = r.VersionVector,
                      .ContentHash = r.ContentHash};
}

}  // namespace

Result<std::vector<CatalogEntry>> Service::Catalog(const std::string& spaceID) {
  TW_ASSIGN_OR_RETURN(auto entries, repo_.ListCatalog(spaceID));
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.ResourceID);
  // A catalogue without tags still lets the peer compare vectors.
  auto tags = tags_.TagsForResources(ids);
  if (!tags) log::Printf("resources: tags of the catalogue of %s: %v", spaceOrLocal(spaceID), tags.error());
  for (auto& e : entries) {
    if (!tags) break;
    if (auto it = tags->find(e.ResourceID); it != tags->end()) e.Tags = std::move(it->second);
  }
  TW_ASSIGN_OR_RETURN(auto tombstones, repo_.ListTombstones(spaceID));
  entries.insert(entries.end(), std::make_move_iterator(tombstones.begin()), std::make_move_iterator(tombstones.end()));
  return entries;
}

// Entries applied per transaction. Each entry has its own savepoint, so a failure undoes
// only that entry; batching spares a commit (and its sync to disk) per entry.
constexpr size_t kEntriesPerTransaction = 256;

Result<> Service::ApplyCatalog(const SyncScope& scope, const std::vector<CatalogEntry>& entries, ApplyResult& out) {
  const std::string space = spaceOrLocal(scope.SpaceID);
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  std::map<std::string, bool> knownTemplates;
  for (const auto& e : entries) {
    if (e.ResourceID.empty()) continue;
    ids.push_back(e.ResourceID);
    if (e.Deleted || knownTemplates.contains(e.TemplateID)) continue;
    auto t = templates_.GetTemplate(e.TemplateID);
    if (!t && !Is(t.error(), templates::ErrNotFound)) return Unexpected(t.error());
    knownTemplates[e.TemplateID] = t.has_value();
  }
  // Read up front so that entries that change nothing cost no transaction; every write
  // decides again inside its transaction, on the state as it is then.
  TW_ASSIGN_OR_RETURN(auto before, repo_.LocalStates(ids));
  std::set<std::string> written;
  static const LocalState kNothing;

  // What the entry does as read up front; Act::AdoptStub stands for any write, which is
  // decided again inside a transaction.
  auto upFront = [&](const CatalogEntry& e) {
    if (e.ResourceID.empty()) return Act::None;
    if (written.contains(e.ResourceID)) return Act::AdoptStub;
    auto it = before.find(e.ResourceID);
    Act a = decide(it == before.end() ? kNothing : it->second, e, space).act;
    return a == Act::None || a == Act::Skip || a == Act::Conflict ? a : Act::AdoptStub;
  };
  auto count = [&](const std::string& id, Act act) {
    if (adopts(act)) ++out.Applied;
    if (act == Act::Skip) out.Skipped.push_back(id);
    if (act == Act::Conflict) out.Conflicts.push_back(id);
  };
  auto applyOne = [&](db::Tx& tx, const CatalogEntry& e) -> Result<Act> {
    TW_ASSIGN_OR_RETURN(LocalState now, Repo::LocalStateOf(tx, e.ResourceID));
    Decision d = decide(now, e, space);
    if (adopts(d.act) && !knownTemplates[e.TemplateID]) return Act::Skip;
    switch (d.act) {
      case Act::None:
      case Act::Skip:
      case Act::Conflict:
        return d.act;
      case Act::TrashRow:
        TW_TRY(Repo::Trash(tx, e.ResourceID, d.vector, space, scope.FromDevice));
        return d.act;
      case Act::SetVector:
        TW_TRY(Repo::SetVector(tx, e.ResourceID, d.vector));
        return d.act;
      case Act::JoinTombstone:
        TW_TRY(Repo::WriteTombstone(tx, e.ResourceID, d.vector, space));
        return d.act;
      case Act::RestoreRow:
        TW_TRY(Repo::Restore(tx, e.ResourceID, d.vector));
        return d.act;
      case Act::TombstoneToStub:
        TW_TRY(Repo::DeleteTombstone(tx, e.ResourceID));
        [[fallthrough]];
      case Act::AdoptStub:
        TW_TRY(Repo::UpsertStub(tx, scope.OwnerID, space, e));
        TW_TRY(tags_.SetResourceTags(tx, e.ResourceID, e.Tags));
        return d.act;
    }
    return d.act;
  };

  size_t next = 0;
  while (next < entries.size()) {
    // Entries that write nothing need no transaction.
    for (Act a; next < entries.size() && (a = upFront(entries[next])) != Act::AdoptStub; ++next) {
      count(entries[next].ResourceID, a);
    }
    if (next == entries.size()) break;
    // What the batch did, counted in entry order once it is committed.
    std::vector<std::pair<std::string, Act>> done;
    std::optional<Error> failed;
    TW_TRY(repo_.Atomically([&](db::Tx& tx) -> Result<> {
      for (size_t writes = 0; next < entries.size() && writes < kEntriesPerTransaction; ++next) {
        const CatalogEntry& e = entries[next];
        if (Act a = upFront(e); a != Act::AdoptStub) {
          done.emplace_back(e.ResourceID, a);
          continue;
        }
        ++writes;
        TW_TRY(tx.Exec("SAVEPOINT entry"));
        auto act = applyOne(tx, e);
        if (!act) {
          TW_TRY(tx.Exec("ROLLBACK TO entry"));
          failed = std::move(act).error();
        }
        TW_TRY(tx.Exec("RELEASE entry"));
        if (failed) return Ok();
        done.emplace_back(e.ResourceID, *act);
        written.insert(e.ResourceID);
      }
      return Ok();
    }));
    for (const auto& [id, act] : done) count(id, act);
    if (failed) return Unexpected(std::move(*failed));
  }
  return Ok();
}

Result<> Service::PutStub(const Resource& r) {
  return repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_TRY(Repo::UpsertStub(tx, r.OwnerID, r.SpaceID, entryOf(r)));
    // A live row and a tombstone of one id would be two contradicting catalogue entries.
    return Repo::DeleteTombstone(tx, r.ID);
  });
}

Result<> Service::PutFull(const Resource& r, const std::vector<std::string>& tags) {
  return repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_TRY(Repo::PutFull(tx, r));
    TW_TRY(Repo::DeleteTombstone(tx, r.ID));
    TW_TRY(tags_.SetResourceTags(tx, r.ID, tags));
    return Ok();
  });
}

Result<std::map<std::string, LocalPresence>> Service::Presence(const std::vector<std::string>& ids,
                                                               const std::string& spaceID) {
  std::map<std::string, LocalPresence> out;
  if (ids.empty()) return out;
  TW_ASSIGN_OR_RETURN(auto flags, repo_.Presence(ids, spaceID));
  for (const auto& [id, stub] : flags) out.emplace(id, stub ? kPresenceStub : kPresenceFull);
  return out;
}

Result<Resource> Service::SettleConflict(const std::string& id, const syncstate::VersionVector& peer) {
  TW_TRY(repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_ASSIGN_OR_RETURN(Resource r, Repo::GetByID(tx, id));
    // Stamping a stub would hash the content it lacks and send that out as the newest copy.
    if (r.IsStub) return Unexpected(Errorf("%w: %s", Error(ErrStubOnly), id));
    r.VersionVector = r.VersionVector.Merge(peer);
    return stamp(tx, r);
  }));
  return GetFull(id);
}

SpaceStore Service::InSpace(const std::string& spaceID) { return SpaceStore(*this, spaceOrLocal(spaceID)); }

SpaceStore::SpaceStore(Service& service, std::string spaceID) : service_(service), spaceID_(std::move(spaceID)) {}

Result<std::vector<CatalogEntry>> SpaceStore::Catalog() { return service_.Catalog(spaceID_); }

Result<> SpaceStore::ApplyCatalog(const std::string& ownerID, const std::string& fromDevice,
                                  const std::vector<CatalogEntry>& entries, ApplyResult& out) {
  return service_.ApplyCatalog(SyncScope{.SpaceID = spaceID_, .OwnerID = ownerID, .FromDevice = fromDevice}, entries,
                               out);
}

Result<Resource> SpaceStore::GetFull(const std::string& id) {
  TW_ASSIGN_OR_RETURN(Resource r, service_.GetFull(id));
  if (r.SpaceID != spaceID_) return Unexpected(ErrNotFound);
  return r;
}

Result<> SpaceStore::PutStub(Resource r) {
  r.SpaceID = spaceID_;
  return service_.PutStub(r);
}

Result<> SpaceStore::PutFull(Resource r, const std::vector<std::string>& tags) {
  r.SpaceID = spaceID_;
  return service_.PutFull(r, tags);
}

Result<std::map<std::string, LocalPresence>> SpaceStore::Presence(const std::vector<std::string>& ids) {
  return service_.Presence(ids, spaceID_);
}

Result<> SpaceStore::requireHere(const std::string& id) {
  TW_ASSIGN_OR_RETURN(Resource r, service_.GetFull(id));
  if (r.SpaceID != spaceID_) return Unexpected(ErrNotFound);
  return Ok();
}

Result<> SpaceStore::ArchiveConflictVersion(ConflictVersion v) {
  TW_TRY(requireHere(v.ResourceID));
  v.SpaceID = spaceID_;
  return service_.ArchiveConflictVersion(std::move(v));
}

Result<Resource> SpaceStore::SettleConflict(const std::string& id, const syncstate::VersionVector& peer) {
  TW_TRY(requireHere(id));
  return service_.SettleConflict(id, peer);
}

}  // namespace tw::resources
