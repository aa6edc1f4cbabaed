// The keys, device slots and coordination links of spaces. Every space that is not local
// runs a link of its own, with its own device identity, from Start until Close; the keys
// of a space come from its keyring on disk (or the machine keyring for spaces that use
// the machine key).
//
// Thread-safety: safe for concurrent use; keyrings are opened once per space and cached.
// mu_ is never held while a link starts or stops.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "accountkey/keyring.hpp"
#include "base/context.hpp"
#include "base/mutex.hpp"
#include "crypto/encryptor.hpp"
#include "nodelink/identity.hpp"
#include "nodelink/service.hpp"
#include "spaces/repo.hpp"
#include "spaces/service.hpp"

namespace tw::spaces {

// The link of one space, kept in its row: Get answers nodelink::ErrNotLinked unless the
// space is linked and has a device id; Delete clears the device but keeps the server URL,
// so the space stays listed as a disconnected linked space.
std::shared_ptr<nodelink::LinkStore> LinkStoreFor(Repo& repo, std::string spaceID);

class Manager {
 public:
  Manager(Service& svc, Repo& repo, std::string dataDir, std::shared_ptr<accountkey::Keyring> machineKeyring,
          std::shared_ptr<const nodelink::Identity> machineIdentity)
      : svc_(svc),
        repo_(repo),
        dataDir_(std::move(dataDir)),
        machineKeyring_(std::move(machineKeyring)),
        machineIdentity_(std::move(machineIdentity)) {}
  ~Manager() { Close(); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the link of every space that is not local; a linked space without a device id
  // gets an idle one. A space that cannot start is logged and the others go on; only a
  // failure to list the spaces is returned.
  Result<> Start(const Context& ctx);
  // The link of a running space; ErrNotRunning when it has none.
  Result<std::shared_ptr<nodelink::Service>> Link(const std::string& spaceID);
  // Stops every link and waits for them.
  void Close();

  // The slot that version vectors of that space use on this device: the fingerprint of
  // the space's own identity while its link runs, else of the machine identity.
  std::string DeviceSlot(const std::string& spaceID);
  // The field encryptor of that space.
  Result<std::shared_ptr<crypto::Encryptor>> Encryptor(const std::string& spaceID);

 private:
  struct Keyed {
    std::shared_ptr<accountkey::Keyring> ring;
    std::shared_ptr<crypto::Encryptor> enc;
  };
  struct Running {
    std::shared_ptr<const nodelink::Identity> identity;
    std::shared_ptr<nodelink::Service> link;
  };
  Result<Keyed> keysFor(const Space& space);
  Result<> ensure(const Context& ctx, const Space& space);

  // Constant after construction
  Service& svc_;
  Repo& repo_;
  const std::string dataDir_;
  const std::shared_ptr<accountkey::Keyring> machineKeyring_;
  const std::shared_ptr<const nodelink::Identity> machineIdentity_;

  Mutex mu_;
  std::map<std::string, Keyed> keyrings_ GUARDED_BY(mu_);   // by space id
  std::map<std::string, Running> running_ GUARDED_BY(mu_);  // by space id
};

}  // namespace tw::spaces
