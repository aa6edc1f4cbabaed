// The archive of replaced copies of a resource (conflict losers and restored-over versions).
#include "resources/repo.hpp"

namespace tw::resources {
namespace {

// The column order must match the order of the Scan arguments in scanVersion.
constexpr const char* kVersionColumns =
    "id, resource_id, space_id, side, from_device, title, description, type_data, tags, attachments, content_hash, "
    "version_vector, archived_at";

Result<ConflictVersion> scanVersion(const db::Row& row) {
  ConflictVersion v;
  // content_hash may be NULL; then ContentHash keeps its default value.
  std::optional<db::Bytes> hash;
  std::string vector;
  TW_TRY(row.Scan(v.ID, v.ResourceID, v.SpaceID, v.Side, v.FromDevice, v.Title, v.Description, v.TypeData, v.TagsJSON,
                  v.Attachments, hash, vector, v.ArchivedAt));
  if (hash) v.ContentHash = syncstate::ContentHash(hash->data);
  // The version vector is stored as JSON text, and a parse failure fails the whole row.
  TW_ASSIGN_OR_RETURN(v.VersionVector, syncstate::VersionVector::ParseJSON(vector));
  return v;
}

}  // namespace

Result<> Repo::InsertConflictVersion(db::Executor& ex, ConflictVersion& v) {
  std::optional<db::Blob> hash;
  // A hash is bound only when Stored() yields one; otherwise the column is written as NULL.
  if (auto stored = v.ContentHash.Stored()) hash = db::Blob{*stored};
  TW_ASSIGN_OR_RETURN(
      db::Row row,
      ex.QueryRow("INSERT INTO resource_conflict_versions (resource_id, space_id, side, from_device, title, "
                  "description, type_data, tags, attachments, content_hash, version_vector) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id, archived_at",
                  v.ResourceID, v.SpaceID.empty() ? std::string("local") : v.SpaceID, v.Side, v.FromDevice, v.Title,
                  v.Description, v.TypeData.empty() ? std::string("{}") : v.TypeData, v.TagsJSON, v.Attachments, hash,
                  v.VersionVector.JSON()));
  // The id and archive time are assigned by the database and written back into the caller's v.
  return row.Scan(v.ID, v.ArchivedAt);
}

Result<std::vector<ConflictVersion>> Repo::ListConflictVersions(const std::string& resourceID) {
  // Newest first; rowid orders versions archived at the same instant.
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query(std::string("SELECT ") + kVersionColumns +
                                               " FROM resource_conflict_versions WHERE resource_id = ?1 "
                                               "ORDER BY archived_at DESC, rowid DESC",
                                           resourceID));
  std::vector<ConflictVersion> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(auto v, scanVersion(row));
    out.push_back(std::move(v));
  }
  return out;
}

Result<ConflictVersion> Repo::GetConflictVersion(const std::string& versionID, const std::string& resourceID) {
  // Both ids must match, so a version id from another resource does not resolve.
  auto row = rowOrNotFound(db_.QueryRow(
      std::string("SELECT ") + kVersionColumns + " FROM resource_conflict_versions WHERE id = ?1 AND resource_id = ?2",
      versionID, resourceID));
  if (!row) return Unexpected(row.error());
  return scanVersion(*row);
}

}  // namespace tw::resources
