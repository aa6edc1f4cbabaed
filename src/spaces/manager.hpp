// The keys and device slots of spaces. Linked spaces will run runtimes of their own here;
// until one runs, a space is served from its keyring on disk (or the machine keyring for
// spaces that use the machine key) and the machine identity.
//
// Thread-safety: safe for concurrent use; keyrings are opened once per space and cached.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "accountkey/keyring.hpp"
#include "base/mutex.hpp"
#include "crypto/encryptor.hpp"
#include "nodelink/identity.hpp"
#include "spaces/service.hpp"

namespace tw::spaces {

class Manager {
 public:
  Manager(Service& svc, std::string dataDir, std::shared_ptr<accountkey::Keyring> machineKeyring,
          std::shared_ptr<const nodelink::Identity> machineIdentity)
      : svc_(svc),
        dataDir_(std::move(dataDir)),
        machineKeyring_(std::move(machineKeyring)),
        machineIdentity_(std::move(machineIdentity)) {}

  // The slot that version vectors of that space use on this device.
  std::string DeviceSlot(const std::string& spaceID);
  // The field encryptor of that space.
  Result<std::shared_ptr<crypto::Encryptor>> Encryptor(const std::string& spaceID);

 private:
  struct Keyed {
    std::shared_ptr<accountkey::Keyring> ring;
    std::shared_ptr<crypto::Encryptor> enc;
  };
  Result<Keyed> keysFor(const Space& space);

  // Constant after construction
  Service& svc_;
  const std::string dataDir_;
  const std::shared_ptr<accountkey::Keyring> machineKeyring_;
  const std::shared_ptr<const nodelink::Identity> machineIdentity_;

  Mutex mu_;
  std::map<std::string, Keyed> keyrings_ GUARDED_BY(mu_);  // by space id
};

}  // namespace tw::spaces
