// The trash marks, tombstones and purges of resource rows.
#include "resources/repo.hpp"

namespace tw::resources {
namespace {

// whereResource is spliced into IN (...): either the single placeholder "?1" or a subquery, with
// arg bound as ?1 in both cases. Run on a purge's transaction, it reads the paths of the same rows
// the delete then removes.
Result<std::vector<std::string>> attachmentPaths(db::Executor& ex, const std::string& whereResource,
                                                 const db::Arg& arg) {
  TW_ASSIGN_OR_RETURN(
      auto rows, ex.Query("SELECT storage_path FROM attachments WHERE resource_id IN (" + whereResource + ")", arg));
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::string p;
    TW_TRY(row.Scan(p));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

Result<Resource> Repo::GetTrashed(db::Executor& ex, const std::string& id) {
  // Only rows with a trash mark match; a live or missing row is ErrNotFound.
  auto row = rowOrNotFound(ex.QueryRow(
      std::string("SELECT ") + kResourceColumns + " FROM resources WHERE id = ?1 AND deleted_at IS NOT NULL", id));
  if (!row) return Unexpected(row.error());
  return scanResource(*row);
}

Result<> Repo::Restore(const std::string& id, const syncstate::VersionVector& v) {
  return db_.Transaction([&](db::Tx& tx) { return Restore(tx, id, v); });
}

Result<> Repo::Restore(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v) {
  // Conditioned on the trash mark, so a live or missing row affects nothing and becomes
  // ErrNotFound before the tombstone is touched.
  TW_ASSIGN_OR_RETURN(auto restored, ex.Exec("UPDATE resources SET deleted_at = NULL, deleted_on = '', "
                                             "version_vector = ?2 WHERE id = ?1 AND deleted_at IS NOT NULL",
                                             id, v.JSON()));
  if (restored.rowsAffected == 0) return Unexpected(ErrNotFound);
  // Runs on the same executor, so under the transaction overload the row and the tombstone change
  // together or not at all.
  return DeleteTombstone(ex, id);
}

Result<> Repo::DeleteTombstone(db::Executor& ex, const std::string& id) {
  // Deleting a tombstone that does not exist is not an error.
  TW_TRY(ex.Exec("DELETE FROM tombstones WHERE resource_id = ?1", id));
  return Ok();
}

Result<std::vector<TrashItem>> Repo::ListTrash(const std::optional<std::string>& ownerID) {
  // A nullopt owner binds NULL, so "?1 IS NULL" matches every owner. Newest-deleted items come
  // first, and id breaks ties for a stable order.
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query("SELECT id, title, template_id, description, space_id, owner_id, is_stub, "
                                           "updated_at, deleted_at, deleted_on FROM resources "
                                           "WHERE deleted_at IS NOT NULL AND (?1 IS NULL OR owner_id = ?1) "
                                           "ORDER BY deleted_at DESC, id",
                                           ownerID));
  std::vector<TrashItem> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TrashItem t;
    TW_TRY(row.Scan(t.ID, t.Title, t.TemplateID, t.Description, t.SpaceID, t.OwnerID, t.IsStub, t.UpdatedAt,
                    t.DeletedAt, t.DeletedOn));
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::string>> Repo::Purge(const std::string& id) {
  return db_.Transaction([&](db::Tx& tx) -> Result<std::vector<std::string>> {
    // The paths are read before the delete, in the same transaction, so they are exactly those of
    // the row being removed.
    TW_ASSIGN_OR_RETURN(auto paths, attachmentPaths(tx, "?1", id));
    TW_ASSIGN_OR_RETURN(auto purged, tx.Exec("DELETE FROM resources WHERE id = ?1 AND deleted_at IS NOT NULL", id));
    // Returning an error rolls the transaction back and discards the paths, so no file is released
    // for a row that was not purged.
    if (purged.rowsAffected == 0) return Unexpected(ErrNotFound);
    return paths;
  });
}

Result<std::pair<int64_t, std::vector<std::string>>> Repo::PurgeDeletedBefore(Time cutoff) {
  return db_.Transaction([&](db::Tx& tx) -> Result<std::pair<int64_t, std::vector<std::string>>> {
    // Both statements use the same predicate in one transaction, so the paths match the deleted
    // rows. The comparison is strict: an item deleted exactly at the cutoff stays.
    db::Arg at(cutoff);
    TW_ASSIGN_OR_RETURN(
        auto paths,
        attachmentPaths(tx, "SELECT id FROM resources WHERE deleted_at IS NOT NULL AND deleted_at < ?1", at));
    TW_ASSIGN_OR_RETURN(auto purged,
                        tx.Exec("DELETE FROM resources WHERE deleted_at IS NOT NULL AND deleted_at < ?1", at));
    return std::pair{purged.rowsAffected, std::move(paths)};
  });
}

Result<Tombstone> Repo::GetTombstone(db::Executor& ex, const std::string& id) {
  auto row =
      rowOrNotFound(ex.QueryRow("SELECT resource_id, space_id, version_vector, deleted_at FROM tombstones "
                                "WHERE resource_id = ?1",
                                id));
  if (!row) return Unexpected(row.error());
  Tombstone t;
  std::string vector;
  TW_TRY(row->Scan(t.ResourceID, t.SpaceID, vector, t.DeletedAt));
  // A stored vector that does not parse fails the whole read.
  TW_ASSIGN_OR_RETURN(t.VersionVector, syncstate::VersionVector::ParseJSON(vector));
  return t;
}

}  // namespace tw::resources
