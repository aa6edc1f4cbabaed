#include "vaults/repo.hpp"

namespace tw::vaults {
namespace {

// The order here must match scanVault's Scan arguments. Update's RETURNING uses the same list.
constexpr const char* kColumns = "id, name, description, is_default, created_at, updated_at, deleted_at";
// DESC puts the default vault first. Vaults with equal names have no set order.
constexpr const char* kOrder = " ORDER BY is_default DESC, name";

Result<Vault> scanVault(const db::Row& row) {
  Vault v;
  TW_TRY(row.Scan(v.ID, v.Name, v.Description, v.IsDefault, v.CreatedAt, v.UpdatedAt, v.DeletedAt));
  return v;
}

Result<Vault> oneVault(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrVaultNotFound);
    return Unexpected(row.error());
  }
  return scanVault(*row);
}

}  // namespace

// `where` is pasted between the table name and ORDER BY, so it must be empty or begin with a
// space.
Result<std::vector<Vault>> Repo::query(const char* where) {
  TW_ASSIGN_OR_RETURN(auto rows,
                      db_.Query(std::string("SELECT ") + kColumns + " FROM password_vaults" + where + kOrder));
  std::vector<Vault> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(Vault v, scanVault(row));
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::vector<Vault>> Repo::List() { return query(" WHERE deleted_at IS NULL"); }

Result<std::vector<Vault>> Repo::All() { return query(""); }

Result<Vault> Repo::GetByID(const std::string& id) {
  return oneVault(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM password_vaults WHERE id = ?1", id));
}

Result<> Repo::Create(Vault& v) {
  // The database chooses the id, the default flag and both times, and the Scan below writes them
  // into the caller's vault.
  TW_ASSIGN_OR_RETURN(db::Row row, db_.QueryRow("INSERT INTO password_vaults (name, description) VALUES (?1, ?2) "
                                                "RETURNING id, is_default, created_at, updated_at",
                                                v.Name, v.Description));
  return row.Scan(v.ID, v.IsDefault, v.CreatedAt, v.UpdatedAt);
}

Result<> Repo::Update(Vault& v) {
  // Replaces the caller's vault with the stored row, times included. When no row matches,
  // RETURNING gives nothing and oneVault reports ErrVaultNotFound, for a deleted vault as well.
  TW_ASSIGN_OR_RETURN(
      v, oneVault(db_.QueryRow(std::string("UPDATE password_vaults SET name = ?2, description = ?3, updated_at = now() "
                                           "WHERE id = ?1 AND deleted_at IS NULL RETURNING ") +
                                   kColumns,
                               v.ID, v.Name, v.Description)));
  return Ok();
}

Result<> Repo::Delete(const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto r, db_.Exec("UPDATE password_vaults SET deleted_at = now(), updated_at = now() "
                                       "WHERE id = ?1 AND NOT is_default AND deleted_at IS NULL",
                                       id));
  // Zero rows covers a missing id, the default vault and a vault already deleted; all three become
  // ErrVaultNotFound.
  if (r.rowsAffected == 0) return Unexpected(ErrVaultNotFound);
  return Ok();
}

Result<> Repo::AdoptFromPeer(const Vault& v) {
  return db_.Transaction([&](db::Tx& tx) -> Result<> {
    // Stored times are compared as times: their text carries as many fraction digits as
    // needed, so it does not sort in time order.
    auto local = tx.QueryRow("SELECT updated_at FROM password_vaults WHERE id = ?1", v.ID);
    if (!local && !Is(local.error(), db::ErrNoRows)) return Unexpected(local.error());
    if (!local) {
      TW_TRY(
          tx.Exec("INSERT INTO password_vaults (id, name, description, is_default, created_at, updated_at, "
                  "deleted_at) VALUES (?1, ?2, ?3, FALSE, ?4, ?5, ?6) ON CONFLICT (id) DO NOTHING",
                  v.ID, v.Name, v.Description, v.CreatedAt, v.UpdatedAt, v.DeletedAt));
      return Ok();
    }
    Time localUpdated{};
    TW_TRY(local->Scan(localUpdated));
    // Equal times keep the local row, so adopting the same snapshot twice changes nothing.
    if (v.UpdatedAt <= localUpdated) return Ok();
    TW_TRY(
        tx.Exec("UPDATE password_vaults SET name = ?2, description = ?3, updated_at = ?4, deleted_at = ?5 "
                "WHERE id = ?1",
                v.ID, v.Name, v.Description, v.UpdatedAt, v.DeletedAt));
    return Ok();
  });
}

}  // namespace tw::vaults
