#include "spaces/manager.hpp"

#include "base/file.hpp"

namespace tw::spaces {

std::string Manager::DeviceSlot(const std::string&) {
  if (machineIdentity_) return machineIdentity_->Fingerprint();
  return "local";
}

Result<std::shared_ptr<crypto::Encryptor>> Manager::Encryptor(const std::string& spaceID) {
  TW_ASSIGN_OR_RETURN(Space space, svc_.Get(spaceID));
  TW_ASSIGN_OR_RETURN(Keyed keys, keysFor(space));
  return keys.enc;
}

Result<Manager::Keyed> Manager::keysFor(const Space& space) {
  {
    MutexLock lock(mu_);
    if (auto it = keyrings_.find(space.ID); it != keyrings_.end()) return it->second;
  }
  Keyed keys;
  if (space.UsesMachineKey && machineKeyring_) {
    keys.ring = machineKeyring_;
  } else {
    std::string folder = dataDir_ + "/spaces/" + space.ID;
    TW_TRY(MakeDirs(folder, 0700), "create space directory: %w");
    TW_ASSIGN_OR_RETURN(keys.ring, accountkey::Keyring::Open(folder + "/account_key", ""), "account key: %w");
  }
  TW_ASSIGN_OR_RETURN(keys.enc, crypto::Encryptor::New(keys.ring->Current().Material), "crypto: %w");
  MutexLock lock(mu_);
  return keyrings_.try_emplace(space.ID, std::move(keys)).first->second;
}

}  // namespace tw::spaces
