// The rules over vaults: trimmed names, the default vault kept, vaults in use kept, and the
// merge of vault lists between a user's devices.
//
// Thread-safety: safe for concurrent use once start-up has called WithUsage, before serving.
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "vaults/repo.hpp"

namespace tw::vaults {

// How many stored password fields are sealed against a vault. Implemented by the resource
// service; must be safe for concurrent use.
class VaultUsage {
 public:
  virtual ~VaultUsage() = default;
  virtual Result<int64_t> CountPasswordFieldsInVault(const Context& ctx, const std::string& vaultID) = 0;
};

class Service {
 public:
  explicit Service(Repo& repo) : repo_(repo) {}

  // Until it is set, every vault counts as unused: deleted vaults are not listed and any
  // vault but the default may be deleted.
  void WithUsage(VaultUsage* usage) { usage_ = usage; }

  // The vaults not deleted, and the deleted ones that still seal stored passwords (so that
  // those can still be opened), in the table's order.
  Result<std::vector<Vault>> List(const Context& ctx);
  // ErrNameRequired when the name is blank after trimming.
  Result<Vault> Create(Vault v);
  // ErrNameRequired; ErrVaultNotFound for a missing or deleted vault.
  Result<Vault> Update(Vault v);
  // ErrVaultNotFound, ErrDefaultVault, or ErrVaultInUse with the count of uses.
  Result<> Delete(const Context& ctx, const std::string& id);

  // Every vault, deleted ones included, for the user's other devices.
  Result<std::vector<Vault>> Snapshot();
  // Vaults from the user's other devices, in order; those without an id or a name are
  // skipped. The first failure stops and is returned.
  Result<> Adopt(const std::vector<Vault>& vaults);

 private:
  Repo& repo_;
  // Set once by start-up before serving, then only read.
  VaultUsage* usage_ = nullptr;
};

}  // namespace tw::vaults
