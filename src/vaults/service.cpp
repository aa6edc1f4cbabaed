/*
 * Applies the vault rules before calling the repository. When a VaultUsage has been set, it adds
 * the use counts that decide which deleted vaults are still listed and which vaults may be
 * deleted.
 */
#include "vaults/service.hpp"

#include "base/utf8.hpp"

namespace tw::vaults {
namespace {

Result<> normalise(Vault& v) {
  // Both fields are trimmed; only an empty name after trimming is refused.
  v.Name = std::string(utf8::TrimSpace(v.Name));
  v.Description = std::string(utf8::TrimSpace(v.Description));
  if (v.Name.empty()) return Unexpected(ErrNameRequired);
  return Ok();
}

}  // namespace

Result<std::vector<Vault>> Service::List(const Context& ctx) {
  if (!usage_) return repo_.List();
  TW_ASSIGN_OR_RETURN(auto all, repo_.All());
  std::vector<Vault> out;
  out.reserve(all.size());
  for (auto& v : all) {
    // A deleted vault with no uses is dropped. The others keep the order that All returned.
    if (v.DeletedAt) {
      TW_ASSIGN_OR_RETURN(int64_t uses, usage_->CountPasswordFieldsInVault(ctx, v.ID));
      if (uses == 0) continue;
    }
    out.push_back(std::move(v));
  }
  return out;
}

Result<Vault> Service::Create(Vault v) {
  TW_TRY(normalise(v));
  TW_TRY(repo_.Create(v));
  return v;
}

Result<Vault> Service::Update(Vault v) {
  TW_TRY(normalise(v));
  TW_TRY(repo_.Update(v));
  return v;
}

Result<> Service::Delete(const Context& ctx, const std::string& id) {
  // GetByID also returns deleted vaults. Such a vault passes the checks below and then gets
  // ErrVaultNotFound from Repo::Delete.
  TW_ASSIGN_OR_RETURN(Vault v, repo_.GetByID(id));
  if (v.IsDefault) return Unexpected(ErrDefaultVault);
  if (usage_) {
    TW_ASSIGN_OR_RETURN(int64_t uses, usage_->CountPasswordFieldsInVault(ctx, id));
    // The count follows the sentinel text. For example, 3 uses gives the sentinel text, then ":
    // 3", then the fixed suffix.
    if (uses > 0) return Unexpected(Errorf("%w: %d 处仍在使用", Error(ErrVaultInUse), uses));
  }
  return repo_.Delete(id);
}

Result<std::vector<Vault>> Service::Snapshot() { return repo_.All(); }

Result<> Service::Adopt(const std::vector<Vault>& vaults) {
  // Each vault is copied, so trimming leaves the caller's list as it was.
  for (Vault v : vaults) {
    v.Name = std::string(utf8::TrimSpace(v.Name));
    v.Description = std::string(utf8::TrimSpace(v.Description));
    // Vaults that are skipped here give no error, and the loop moves on.
    if (v.ID.empty() || v.Name.empty()) continue;
    TW_TRY(repo_.AdoptFromPeer(v));
  }
  return Ok();
}

}  // namespace tw::vaults
