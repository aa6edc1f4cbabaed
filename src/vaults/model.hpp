// Vaults: the named groups whose keys seal password fields in the browser. The node keeps
// only the list; a vault's id is written into every envelope it sealed, so ids are never
// merged or reused, and names are labels that may repeat.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::vaults {

inline const Sentinel ErrVaultNotFound{"vault not found"};
inline const Sentinel ErrNameRequired{"name is required"};
inline const Sentinel ErrDefaultVault{"the default vault can't be deleted"};
inline const Sentinel ErrVaultInUse{"this vault still has passwords encrypted against it"};

struct Vault {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  // The vault this machine seals new passwords into; never copied between devices.
  bool IsDefault = false;
  Time CreatedAt{};
  // Every local edit and deletion sets it; the later one wins between devices.
  Time UpdatedAt{};
  std::optional<Time> DeletedAt{};
};

// "deletedAt" is left out when the vault is not deleted.
nlohmann::ordered_json ToJSON(const Vault& v);

}  // namespace tw::vaults
