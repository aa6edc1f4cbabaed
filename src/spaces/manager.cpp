/*
 * Runs one coordinator link per space and caches the keys of each space. Start lists the spaces
 * and calls ensure for each one that is not local; ensure creates the space's folder and device
 * identity, records both in running_, and only then starts the link, logging a start failure
 * instead of returning it. keysFor opens the machine keyring or the space's own account-key file,
 * builds an encryptor from the current key material, and caches both in keyrings_. mu_ guards only
 * the two maps and is released before any disk work and before links start or disconnect.
 */
#include "spaces/manager.hpp"

#include "base/file.hpp"
#include "base/log.hpp"

namespace tw::spaces {
namespace {

// Each store reads and writes the row of one space only.
class SpaceLinks final : public nodelink::LinkStore {
 public:
  SpaceLinks(Repo& repo, std::string spaceID) : repo_(repo), spaceID_(std::move(spaceID)) {}

  // A space that cannot be read counts as not linked.
  Result<nodelink::Link> Get(const Context&) override {
    auto space = repo_.Get(spaceID_);
    if (!space || space->Kind != "linked" || space->DeviceID.empty()) return Unexpected(nodelink::ErrNotLinked);
    return nodelink::Link{.coordinatorUrl = space->ServerURL,
                          .deviceId = space->DeviceID,
                          .deviceName = space->DeviceName,
                          .linkedAt = space->CreatedAt};
  }
  Result<> Save(const Context&, const nodelink::Link& link) override {
    // Save fails when the space row cannot be read, so no link is written for a missing space.
    TW_TRY(repo_.Get(spaceID_));
    return repo_.SetLink(spaceID_, link.coordinatorUrl, link.deviceId, link.deviceName);
  }
  Result<> Delete(const Context&) override {
    TW_ASSIGN_OR_RETURN(Space space, repo_.Get(spaceID_));
    // Only the device id and name are cleared; the server URL is written back unchanged.
    return repo_.SetLink(spaceID_, space.ServerURL, "", "");
  }

 private:
  Repo& repo_;
  const std::string spaceID_;
};

}  // namespace

std::shared_ptr<nodelink::LinkStore> LinkStoreFor(Repo& repo, std::string spaceID) {
  return std::make_shared<SpaceLinks>(repo, std::move(spaceID));
}

std::string Manager::DeviceSlot(const std::string& spaceID) {
  {
    MutexLock lock(mu_);
    if (auto it = running_.find(spaceID); it != running_.end()) return it->second.identity->Fingerprint();
  }
  if (machineIdentity_) return machineIdentity_->Fingerprint();
  // "local" is used when the space has no running link and no machine identity was given.
  return "local";
}

Result<> Manager::Start(const Context& ctx) {
  TW_ASSIGN_OR_RETURN(auto spaces, svc_.List());
  for (const auto& space : spaces) {
    if (space.IsLocal()) continue;
    // A failing space is only logged, so one bad space does not stop the others.
    if (auto started = ensure(ctx, space); !started) log::Printf("space %q: %v", space.Name, started.error());
  }
  return Ok();
}

Result<> Manager::ensure(const Context& ctx, const Space& space) {
  {
    MutexLock lock(mu_);
    if (running_.contains(space.ID)) return Ok();
  }
  std::string folder = dataDir_ + "/spaces/" + space.ID;
  // The folder is created owner-only, since it holds the space's device key.
  TW_TRY(MakeDirs(folder, 0700), "create space directory: %w");
  TW_ASSIGN_OR_RETURN(auto identity, nodelink::LoadOrCreateIdentity(folder + "/device_key"), "device identity: %w");
  auto link = std::make_shared<nodelink::Service>(LinkStoreFor(repo_, space.ID), identity);
  {
    MutexLock lock(mu_);
    // Registered before the link starts, so Link returns it even when the start below fails;
    // try_emplace leaves an existing entry untouched.
    running_.try_emplace(space.ID, Running{identity, link});
  }
  // Start failure is logged and ensure still returns Ok, so the space stays in running_.
  if (auto started = link->Start(ctx); !started) {
    log::Printf("space %q: coordinator link: %v", space.Name, started.error());
  }
  return Ok();
}

Result<std::shared_ptr<nodelink::Service>> Manager::Link(const std::string& spaceID) {
  MutexLock lock(mu_);
  auto it = running_.find(spaceID);
  if (it == running_.end()) return Unexpected(ErrNotRunning);
  return it->second.link;
}

void Manager::Close() {
  std::map<std::string, Running> stopping;
  {
    MutexLock lock(mu_);
    // The swap empties running_ under the lock; the links are disconnected outside it and
    // destroyed when stopping leaves scope.
    stopping.swap(running_);
  }
  // Each link stops its connection and waits for it as it is destroyed.
  for (auto& [id, r] : stopping) r.link->Disconnect();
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
  // The machine keyring is used only when the space asks for it and one was given; otherwise the
  // space's own key file is opened.
  if (space.UsesMachineKey && machineKeyring_) {
    keys.ring = machineKeyring_;
  } else {
    std::string folder = dataDir_ + "/spaces/" + space.ID;
    TW_TRY(MakeDirs(folder, 0700), "create space directory: %w");
    TW_ASSIGN_OR_RETURN(keys.ring, accountkey::Keyring::Open(folder + "/account_key", ""), "account key: %w");
  }
  TW_ASSIGN_OR_RETURN(keys.enc, crypto::Encryptor::New(keys.ring->Current().Material), "crypto: %w");
  MutexLock lock(mu_);
  // If another thread cached keys for this space first, its entry wins and is returned, so every
  // caller shares one encryptor per space.
  return keyrings_.try_emplace(space.ID, std::move(keys)).first->second;
}

}  // namespace tw::spaces
