// The trash: restoring, purging by hand and the expiry of old items.
#include "resources/service.hpp"

namespace tw::resources {

// ownRowsOf gives nullopt for administrators and under Sharing::Everything, so they see every
// owner's trash; anyone else sees only their own.
Result<std::vector<TrashItem>> Service::ListTrash(const auth::Caller& caller) {
  return repo_.ListTrash(ownRowsOf(caller));
}

Result<> Service::Restore(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetTrashed(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  // The tombstone's vector is merged in before this node's slot is bumped, so the restored row's
  // vector is newer than the tombstone's.
  syncstate::VersionVector vector = r.VersionVector;
  if (auto tomb = repo_.GetTombstone(id)) {
    vector = vector.Merge(tomb->VersionVector);
  } else if (!Is(tomb.error(), ErrNotFound)) {
    return Unexpected(tomb.error());
  }
  vector = vector.Bump(deviceSlot_(r.SpaceID));
  return repo_.Restore(id, vector);
}

Result<> Service::Purge(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetTrashed(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  // Files are released only after the repo's transaction has returned the paths, and only once a
  // releaser is set.
  TW_ASSIGN_OR_RETURN(auto paths, repo_.Purge(id));
  releaseFiles(paths);
  return Ok();
}

Result<int64_t> Service::EmptyTrash(const Context& ctx, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(auto items, ListTrash(caller));
  for (const auto& item : items) {
    // Checked before each item, so a cancellation leaves the earlier purges in place and the rest
    // still in the trash.
    TW_TRY(ctx.Err());
    auto purged = Purge(item.ID, caller);
    // An item that is no longer in the trash since the listing is skipped, not an error.
    if (!purged && !Is(purged.error(), ErrNotFound)) return Unexpected(purged.error());
  }
  // The count is of items listed, so skipped items are counted too.
  return static_cast<int64_t>(items.size());
}

Result<int64_t> Service::PurgeExpired(Time now) {
  TW_ASSIGN_OR_RETURN(auto purged, repo_.PurgeDeletedBefore(now - std::chrono::days(kTrashRetentionDays)));
  releaseFiles(purged.second);
  return purged.first;
}

}  // namespace tw::resources
