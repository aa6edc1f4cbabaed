// Password history rows and the statements of vault-wide envelope work.
#include <algorithm>

#include "resources/repo.hpp"

namespace tw::resources {
namespace {

// The column order matches scanHistory's Scan arguments, and every history query selects through
// it.
constexpr const char* kHistoryColumns = "id, resource_id, field_key, envelope, replaced_at";

// One row that fails to scan fails the whole result.
Result<std::vector<PasswordHistoryEntry>> scanHistory(const std::vector<db::Row>& rows) {
  std::vector<PasswordHistoryEntry> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    PasswordHistoryEntry e;
    TW_TRY(row.Scan(e.ID, e.ResourceID, e.FieldKey, e.Envelope, e.ReplacedAt));
    out.push_back(std::move(e));
  }
  return out;
}

// The column's text keeps only the fraction digits it needs, so it does not sort in time
// order; rows are ordered here, by time.
bool newerFirst(const PasswordHistoryEntry& a, const PasswordHistoryEntry& b) {
  // Ties on time fall back to id, descending, so the order is total and repeatable.
  if (a.ReplacedAt != b.ReplacedAt) return a.ReplacedAt > b.ReplacedAt;
  return a.ID > b.ID;
}

// The exact reverse, ties included.
bool olderFirst(const PasswordHistoryEntry& a, const PasswordHistoryEntry& b) { return newerFirst(b, a); }

Result<std::vector<PasswordHistoryEntry>> fieldHistory(db::Executor& ex, const std::string& resourceID,
                                                       const std::string& fieldKey) {
  // Unordered in SQL; sorted newest first after scanning.
  TW_ASSIGN_OR_RETURN(auto rows, ex.Query(std::string("SELECT ") + kHistoryColumns +
                                              " FROM password_history WHERE resource_id = ?1 AND field_key = ?2",
                                          resourceID, fieldKey));
  TW_ASSIGN_OR_RETURN(auto out, scanHistory(rows));
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

}  // namespace

Result<> Repo::PushPasswordHistory(const std::string& resourceID, const std::string& fieldKey,
                                   const std::string& envelope, int limit) {
  // The insert and the trim share one transaction. A committed history for the field therefore
  // never exceeds the limit.
  return db_.Transaction([&](db::Tx& tx) -> Result<> {
    TW_TRY(tx.Exec("INSERT INTO password_history (resource_id, field_key, envelope) VALUES (?1, ?2, ?3)", resourceID,
                   fieldKey, envelope));
    TW_ASSIGN_OR_RETURN(auto rows, fieldHistory(tx, resourceID, fieldKey));
    // Rows past the first limit, newest first, are deleted. With a limit of 10 and 11 rows, only
    // the oldest goes. A negative limit counts as 0 and deletes every row, the new one included.
    for (size_t i = static_cast<size_t>(std::max(limit, 0)); i < rows.size(); ++i) {
      TW_TRY(tx.Exec("DELETE FROM password_history WHERE id = ?1", rows[i].ID));
    }
    return Ok();
  });
}

Result<std::vector<PasswordHistoryEntry>> Repo::PasswordHistory(const std::string& resourceID,
                                                                const std::string& fieldKey) {
  return fieldHistory(db_, resourceID, fieldKey);
}

// Every field of the resource, sorted oldest first, unlike the per-field read.
Result<std::vector<PasswordHistoryEntry>> Repo::AllPasswordHistory(const std::string& resourceID) {
  TW_ASSIGN_OR_RETURN(
      auto rows, db_.Query(std::string("SELECT ") + kHistoryColumns + " FROM password_history WHERE resource_id = ?1",
                           resourceID));
  TW_ASSIGN_OR_RETURN(auto out, scanHistory(rows));
  std::sort(out.begin(), out.end(), olderFirst);
  return out;
}

Result<> Repo::ForgetPasswordHistory(const std::string& resourceID, const std::string& fieldKey) {
  TW_TRY(db_.Exec("DELETE FROM password_history WHERE resource_id = ?1 AND field_key = ?2", resourceID, fieldKey));
  return Ok();
}

Result<> Repo::InsertPasswordHistory(const std::string& resourceID, const PasswordHistoryEntry& e) {
  // Keeps the entry's own replaced_at. The row takes the resourceID argument; the entry's ID and
  // ResourceID are not used.
  TW_TRY(
      db_.Exec("INSERT INTO password_history (resource_id, field_key, envelope, replaced_at) "
               "VALUES (?1, ?2, ?3, ?4)",
               resourceID, e.FieldKey, e.Envelope, e.ReplacedAt));
  return Ok();
}

Result<PasswordHistoryEntry> Repo::GetPasswordHistoryEntry(const std::string& id) {
  auto row = rowOrNotFound(
      db_.QueryRow(std::string("SELECT ") + kHistoryColumns + " FROM password_history WHERE id = ?1", id));
  if (!row) return Unexpected(row.error());
  // scanHistory is reused on a one-row vector, so front() always exists.
  TW_ASSIGN_OR_RETURN(auto entries, scanHistory({*row}));
  return std::move(entries.front());
}

Result<std::vector<PasswordHistoryEntry>> Repo::PasswordHistoryInVault(const Context& ctx, const std::string& vaultID) {
  std::vector<db::Row> rows;
  const db::Arg args[] = {vaultID};
  // Matches the vaultId inside the stored envelope JSON. Rows are collected first and scanned
  // after the query ends.
  TW_TRY(db_.EachArgs(ctx,
                      std::string("SELECT ") + kHistoryColumns +
                          " FROM password_history WHERE json_extract(envelope, '$.vaultId') = ?1",
                      args, [&](const db::Row& row) -> Result<> {
                        rows.push_back(row);
                        return Ok();
                      }));
  TW_ASSIGN_OR_RETURN(auto out, scanHistory(rows));
  // Grouped by resource id, then oldest first within each resource.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.ResourceID != b.ResourceID) return a.ResourceID < b.ResourceID;
    return olderFirst(a, b);
  });
  return out;
}

Result<std::vector<Resource>> Repo::TrashedResources(const Context& ctx) {
  std::vector<Resource> out;
  // Only trashed rows, those with deleted_at set, in id order.
  TW_TRY(db_.EachArgs(
      ctx, std::string("SELECT ") + kResourceColumns + " FROM resources WHERE deleted_at IS NOT NULL ORDER BY id", {},
      [&](const db::Row& row) -> Result<> {
        TW_ASSIGN_OR_RETURN(Resource r, scanResource(row));
        out.push_back(std::move(r));
        return Ok();
      }));
  return out;
}

Result<int64_t> Repo::CountPasswordFieldsInVault(const Context& ctx, const std::string& vaultID) {
  // Type data that is not a JSON object has no members; CASE keeps json_each from ever
  // seeing it.
  constexpr const char* kSQL = R"(
SELECT COUNT(*) FROM resources r, json_each(
  CASE WHEN json_valid(r.type_data) AND json_type(r.type_data) = 'object' THEN r.type_data ELSE '{}' END) m
WHERE m.type = 'object' AND json_extract(m.value, '$.vaultId') = ?1)";
  // Counts object members of every resource, live or trashed, whose vaultId matches. n takes the
  // single COUNT row's value.
  int64_t n = 0;
  const db::Arg args[] = {vaultID};
  TW_TRY(db_.EachArgs(ctx, kSQL, args, [&](const db::Row& row) -> Result<> {
    n = row.Int(0);
    return Ok();
  }));
  return n;
}

Result<> Repo::WriteClearedPassword(db::Executor& ex, Resource& r, const std::string& fieldKey) {
  // Only a live resource is updated; a trashed or missing one returns no row, which becomes the
  // error below. Empty type data is stored as "{}".
  auto row =
      rowOrNotFound(ex.QueryRow("UPDATE resources SET type_data = ?2, updated_at = now() "
                                "WHERE id = ?1 AND deleted_at IS NULL RETURNING updated_at",
                                r.ID, r.TypeData.empty() ? std::string("{}") : r.TypeData));
  if (!row) return Unexpected(row.error());
  // The database's new updated_at is copied back into the resource.
  TW_TRY(row->Scan(r.UpdatedAt));
  // The cleared field's history is deleted through the same executor as the row update.
  TW_TRY(ex.Exec("DELETE FROM password_history WHERE resource_id = ?1 AND field_key = ?2", r.ID, fieldKey));
  return Ok();
}

Result<> Repo::WriteVaultRekey(const std::vector<std::pair<std::string, std::string>>& trashedTypeData,
                               const std::vector<HistoryRekey>& history) {
  // All updates share one transaction. A row that no longer matches, such as a resource restored
  // from the trash, is skipped without error because its UPDATE affects nothing.
  return db_.Transaction([&](db::Tx& tx) -> Result<> {
    for (const auto& [id, typeData] : trashedTypeData) {
      TW_TRY(tx.Exec("UPDATE resources SET type_data = ?2 WHERE id = ?1 AND deleted_at IS NOT NULL", id, typeData));
    }
    for (const auto& h : history) {
      TW_TRY(tx.Exec("UPDATE password_history SET envelope = ?2 WHERE id = ?1", h.ID, h.Envelope));
    }
    return Ok();
  });
}

}  // namespace tw::resources
