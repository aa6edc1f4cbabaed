/*
 * Reads and writes rows of the attachments table. Every full-row read selects kColumns and decodes
 * them with scan, and single-row reads turn "no rows" into ErrAttachmentNotFound. The content hash
 * is stored as a blob, or NULL when empty. Several rows may share a storage path: References
 * counts them and StorageKeys lists the distinct ones.
 */
#include "attachments/repo.hpp"

namespace tw::attachments {
namespace {

// The order must match the arguments of row.Scan in scan.
constexpr const char* kColumns =
    "id, resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by, uploaded_at, field_key, "
    "content_hash";

Result<Attachment> scan(const db::Row& row) {
  Attachment a;
  // A NULL hash leaves ContentHash empty.
  std::optional<db::Bytes> hash;
  TW_TRY(row.Scan(a.ID, a.ResourceID, a.StoragePath, a.OriginalName, a.SizeBytes, a.MimeType, a.UploadedBy,
                  a.UploadedAt, a.FieldKey, hash));
  if (hash) a.ContentHash = std::move(hash->data);
  return a;
}

Result<Attachment> one(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrAttachmentNotFound);
    return Unexpected(std::move(row).error());
  }
  return scan(*row);
}

Result<std::vector<Attachment>> many(Result<std::vector<db::Row>> rows) {
  if (!rows) return Unexpected(std::move(rows).error());
  std::vector<Attachment> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    TW_ASSIGN_OR_RETURN(Attachment a, scan(row));
    out.push_back(std::move(a));
  }
  return out;
}

// The uploader as given, or (uploaderOrOwner) the resource's owner when the given uploader
// is no user here.
Result<> insert(db::Executor& ex, Attachment& a, bool uploaderOrOwner = false) {
  std::optional<db::Blob> hash;
  if (!a.ContentHash.empty()) hash = db::Blob{a.ContentHash};
  const std::string uploader =
      uploaderOrOwner
          ? "COALESCE((SELECT u.id FROM users u WHERE u.id = ?6), (SELECT r.owner_id FROM resources r WHERE r.id = ?1))"
          : "?6";
  auto row = ex.QueryRow(
      "INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by, "
      "field_key, content_hash) VALUES (?1, ?2, ?3, ?4, ?5, " +
          uploader + ", ?7, ?8) RETURNING id, uploaded_at, uploaded_by",
      a.ResourceID, a.StoragePath, a.OriginalName, a.SizeBytes, a.MimeType, a.UploadedBy, a.FieldKey,
      hash ? db::Arg(*hash) : db::Arg());
  if (!row) {
    // An INSERT with RETURNING that yields no row is reported as an error, not as not-found.
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(Error::New("insert did not return a row"));
    return Unexpected(std::move(row).error());
  }
  return row->Scan(a.ID, a.UploadedAt, a.UploadedBy);
}

}  // namespace

Result<> Repo::Create(Attachment& a) { return insert(db_, a); }

Result<> Repo::CreateReceived(Attachment& a) { return insert(db_, a, true); }

// When a field key is set, the row for that resource and key is deleted in the same transaction as
// the insert, and its storage path is returned; with no field key, or nothing to replace, the
// result is empty.
Result<std::optional<std::string>> Repo::CreateReplacingField(Attachment& a) {
  return db_.Transaction([&](db::Tx& tx) -> Result<std::optional<std::string>> {
    std::optional<std::string> replaced;
    if (a.FieldKey) {
      auto old = tx.QueryRow("DELETE FROM attachments WHERE resource_id = ?1 AND field_key = ?2 RETURNING storage_path",
                             a.ResourceID, *a.FieldKey);
      if (old) {
        replaced = old->String(0);
      } else if (!Is(old.error(), db::ErrNoRows)) {
        return Unexpected(std::move(old).error());
      }
    }
    TW_TRY(insert(tx, a));
    return replaced;
  });
}

Result<Attachment> Repo::GetByID(const std::string& id) {
  return one(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM attachments WHERE id = ?1", id));
}

Result<Attachment> Repo::GetByResourceAndField(const std::string& resourceID, const std::string& fieldKey) {
  return one(
      db_.QueryRow(std::string("SELECT ") + kColumns + " FROM attachments WHERE resource_id = ?1 AND field_key = ?2",
                   resourceID, fieldKey));
}

Result<std::vector<Attachment>> Repo::ListByResource(const std::string& resourceID) {
  // Rows with equal upload times keep insertion order through rowid.
  return many(db_.Query(std::string("SELECT ") + kColumns +
                            " FROM attachments WHERE resource_id = ?1 ORDER BY uploaded_at ASC, rowid ASC",
                        resourceID));
}

// Any one row with this hash; which one is not specified.
Result<Attachment> Repo::FindByContentHash(const std::string& hash) {
  return one(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM attachments WHERE content_hash = ?1 LIMIT 1",
                          db::Blob{hash}));
}

Result<std::vector<std::string>> Repo::ContentHashesForResource(const std::string& resourceID) {
  return ContentHashesForResource(db_, resourceID);
}

// Takes an executor so the query can also run inside a transaction.
Result<std::vector<std::string>> Repo::ContentHashesForResource(db::Executor& ex, const std::string& resourceID) {
  TW_ASSIGN_OR_RETURN(auto rows, ex.Query("SELECT content_hash FROM attachments WHERE resource_id = ?1 AND "
                                          "content_hash IS NOT NULL ORDER BY uploaded_at ASC, rowid ASC",
                                          resourceID));
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    db::Bytes b;
    TW_TRY(row.Scan(b));
    out.push_back(std::move(b.data));
  }
  return out;
}

// Counts the rows that use this storage key; 0 means none do.
Result<int64_t> Repo::References(const std::string& storageKey) {
  TW_ASSIGN_OR_RETURN(db::Row row,
                      db_.QueryRow("SELECT count(*) FROM attachments WHERE storage_path = ?1", storageKey));
  return row.Int(0);
}

Result<std::unordered_set<std::string>> Repo::StorageKeys() {
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query("SELECT DISTINCT storage_path FROM attachments"));
  std::unordered_set<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.insert(row.String(0));
  return out;
}

Result<> Repo::Delete(const std::string& id) {
  TW_ASSIGN_OR_RETURN(db::ExecResult r, db_.Exec("DELETE FROM attachments WHERE id = ?1", id));
  // An ID matching no row is reported as ErrAttachmentNotFound.
  if (r.rowsAffected == 0) return Unexpected(ErrAttachmentNotFound);
  return Ok();
}

}  // namespace tw::attachments
