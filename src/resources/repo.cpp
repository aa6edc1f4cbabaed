/*
 * Reads and writes rows of the resources table and its tombstones. kResourceColumns and
 * scanResource share one column order, so any SELECT built from the list can be scanned back into
 * a Resource. Create, Update and WriteStamp write different columns: content fields, then the sync
 * version vector and content hash. Trash marks a row deleted and upserts its tombstone through the
 * same executor, so a caller's transaction holds both writes. Every read and write except Create
 * and the tombstone skips rows whose deleted_at is set.
 */
#include "resources/repo.hpp"

namespace tw::resources {

// Fourteen columns whose order must match the Scan call in scanResource.
const char* const kResourceColumns =
    "id, title, template_id, description, type_data, owner_id, space_id, visibility, icon_resource_id, "
    "created_at, updated_at, version_vector, content_hash, is_stub";

Result<Resource> scanResource(const db::Row& row) {
  Resource r;
  std::string vector;
  std::optional<db::Bytes> hash;
  TW_TRY(row.Scan(r.ID, r.Title, r.TemplateID, r.Description, r.TypeData, r.OwnerID, r.SpaceID, r.Visibility,
                  r.IconResourceID, r.CreatedAt, r.UpdatedAt, vector, hash, r.IsStub));
  // An empty stored vector is parsed as an empty object.
  TW_ASSIGN_OR_RETURN(r.VersionVector, syncstate::VersionVector::ParseJSON(vector.empty() ? "{}" : vector));
  // A NULL hash leaves ContentHash at its default.
  if (hash) r.ContentHash = syncstate::ContentHash(hash->data);
  return r;
}

Result<db::Row> rowOrNotFound(Result<db::Row> row) {
  // Only the no-rows case becomes ErrNotFound; every other error passes through unchanged.
  if (!row && Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
  return row;
}

Result<> Repo::Create(db::Executor& ex, Resource& r) {
  std::optional<std::string> id;
  // An empty ID binds NULL, so COALESCE lets the database generate a UUID.
  if (!r.ID.empty()) id = r.ID;
  TW_ASSIGN_OR_RETURN(
      db::Row row,
      ex.QueryRow(
          "INSERT INTO resources (id, title, template_id, description, type_data, owner_id, visibility, "
          "icon_resource_id, space_id) VALUES (COALESCE(?1, gen_random_uuid()), ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
          "RETURNING id, created_at, updated_at",
          id, r.Title, r.TemplateID, r.Description, r.TypeData.empty() ? std::string("{}") : r.TypeData, r.OwnerID,
          r.Visibility, r.IconResourceID, r.SpaceID.empty() ? std::string("local") : r.SpaceID));
  return row.Scan(r.ID, r.CreatedAt, r.UpdatedAt);
}

// Trashed rows are treated as not found.
Result<Resource> Repo::GetByID(db::Executor& ex, const std::string& id) {
  auto row = rowOrNotFound(ex.QueryRow(
      std::string("SELECT ") + kResourceColumns + " FROM resources WHERE id = ?1 AND deleted_at IS NULL", id));
  if (!row) return Unexpected(row.error());
  return scanResource(*row);
}

// Owner, template and space are not changed here, nor the sync stamp, which WriteStamp writes
// separately.
Result<> Repo::Update(db::Executor& ex, Resource& r) {
  auto row = rowOrNotFound(ex.QueryRow(
      "UPDATE resources SET title = ?2, description = ?3, type_data = ?4, visibility = ?5, icon_resource_id = ?6, "
      "updated_at = now() WHERE id = ?1 AND deleted_at IS NULL RETURNING updated_at",
      r.ID, r.Title, r.Description, r.TypeData.empty() ? std::string("{}") : r.TypeData, r.Visibility,
      r.IconResourceID));
  if (!row) return Unexpected(row.error());
  return row->Scan(r.UpdatedAt);
}

Result<> Repo::WriteStamp(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v,
                          const syncstate::ContentHash& h) {
  std::optional<db::Blob> hash;
  // Binds NULL when the hash has no stored value; writing the stamp also clears is_stub.
  if (auto stored = h.Stored()) hash = db::Blob{*stored};
  TW_TRY(
      ex.Exec("UPDATE resources SET version_vector = ?2, content_hash = ?3, is_stub = 0 "
              "WHERE id = ?1 AND deleted_at IS NULL",
              id, v.JSON(), hash));
  return Ok();
}

Result<> Repo::Trash(const std::string& id, const syncstate::VersionVector& v, const std::string& spaceID,
                     const std::string& deletedOn) {
  // Wraps the executor overload so the mark and the tombstone commit or fail together.
  return db_.Transaction([&](db::Tx& tx) { return Trash(tx, id, v, spaceID, deletedOn); });
}

Result<> Repo::Trash(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v,
                     const std::string& spaceID, const std::string& deletedOn) {
  TW_ASSIGN_OR_RETURN(auto marked, ex.Exec("UPDATE resources SET deleted_at = now(), deleted_on = ?2 "
                                           "WHERE id = ?1 AND deleted_at IS NULL",
                                           id, deletedOn));
  // A row already trashed or missing updates nothing, so no tombstone is written.
  if (marked.rowsAffected == 0) return Unexpected(ErrNotFound);
  return WriteTombstone(ex, id, v, spaceID);
}

Result<> Repo::WriteTombstone(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v,
                              const std::string& spaceID) {
  // On conflict the version vector and deleted_at are refreshed, but space_id keeps its first
  // value.
  TW_TRY(
      ex.Exec("INSERT INTO tombstones (resource_id, version_vector, space_id) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (resource_id) DO UPDATE SET version_vector = excluded.version_vector, "
              "deleted_at = now()",
              id, v.JSON(), spaceID.empty() ? std::string("local") : spaceID));
  return Ok();
}

}  // namespace tw::resources
