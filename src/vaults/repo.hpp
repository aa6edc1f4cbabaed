// Statements over password_vaults.
//
// Thread-safety: stateless over a thread-safe db::Database; safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "db/db.hpp"
#include "vaults/model.hpp"

namespace tw::vaults {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // The vaults not deleted, the default first, then by name.
  Result<std::vector<Vault>> List();
  // Every vault, deleted ones included, in the same order.
  Result<std::vector<Vault>> All();
  // The vault whether deleted or not; ErrVaultNotFound when there is none.
  Result<Vault> GetByID(const std::string& id);
  // Inserts name and description and reads back what the database chose.
  Result<> Create(Vault& v);
  // Renames a vault that is not deleted and reads the whole row back; ErrVaultNotFound
  // when there is no such vault.
  Result<> Update(Vault& v);
  // Soft-deletes a vault that is neither the default nor deleted; ErrVaultNotFound otherwise.
  Result<> Delete(const std::string& id);
  // A vault from another device of the account: inserted when unknown (never as the
  // default); otherwise its name, description, update and deletion times replace the local
  // ones only when its update time is strictly later. One transaction.
  Result<> AdoptFromPeer(const Vault& v);

 private:
  Result<std::vector<Vault>> query(const char* where);

  db::Database& db_;
};

}  // namespace tw::vaults
