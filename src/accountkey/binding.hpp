// A keyring bound to the Encryptor it drives: adopting a key through the binding also
// makes the Encryptor seal with it (when it became current) or open with it. This is the
// key store the peer protocol uses to converge on the account's oldest key.
//
// Thread-safety: as the Keyring and Encryptor it holds; copies share them.
#pragma once

#include <memory>
#include <string>

#include "accountkey/keyring.hpp"
#include "base/time.hpp"
#include "crypto/encryptor.hpp"

namespace tw::accountkey {

class Binding {
 public:
  // The keyring's current key (id, material, creation time).
  Key CurrentKey() const { return ring_->Current(); }
  // Adopt of the keyring, then: a key that became current is made the Encryptor's sealing
  // key (the previous one stays readable); a key only added is made readable. A key
  // already known, or a failed save, leaves the Encryptor as it is.
  Result<> AdoptKey(std::string id, std::string material, Time createdAt);

  Keyring& Ring() const { return *ring_; }

 private:
  friend Result<Binding> Bind(std::shared_ptr<Keyring>, std::shared_ptr<crypto::Encryptor>);
  Binding(std::shared_ptr<Keyring> ring, std::shared_ptr<crypto::Encryptor> enc)
      : ring_(std::move(ring)), enc_(std::move(enc)) {}

  std::shared_ptr<Keyring> ring_;
  std::shared_ptr<crypto::Encryptor> enc_;
};

// Makes `enc` seal with the keyring's current key and open with every other key of it.
// On error (the first one met) no binding is made; `enc` may then hold some of the keys.
Result<Binding> Bind(std::shared_ptr<Keyring> ring, std::shared_ptr<crypto::Encryptor> enc);

}  // namespace tw::accountkey
