// Vault-key bundles: for each user, the browser's sealed keyring of vault keys, kept as one
// file of exactly the bytes the browser sent. The node checks only the outer shape and
// never interprets the algorithms it names.
//
// Thread-safety: safe for concurrent use. Writes of bundle files are serialised, so two
// uploads never mix in one temporary file and a peer's bundle never replaces one that an
// upload wrote meanwhile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/mutex.hpp"

namespace tw::vaultkeys {

inline const Sentinel ErrNoBundle{"this account has no key bundle yet"};
inline const Sentinel ErrBundleTooLarge{"key bundle is too large"};
inline const Sentinel ErrBundleMalformed{"key bundle is not in the expected form"};

inline constexpr size_t kMaxBundleBytes = 65536;

class Store {
 public:
  // `dir` is created (0700) by the first write.
  explicit Store(std::string dir) : dir_(std::move(dir)) {}

  // The user's bundle as stored; ErrNoBundle when there is none.
  Result<std::string> Get(const std::string& userID);
  // Validates and replaces the user's bundle through a temporary file and a rename.
  Result<> Put(const std::string& userID, std::string_view bytes);
  // Writes the bundle only when the user has none; an existing one is kept unchanged.
  Result<> PutIfMissing(const std::string& userID, std::string_view bytes);

  // The first rule the bytes break, wrapping ErrBundleTooLarge or ErrBundleMalformed.
  static Result<> Validate(std::string_view bytes);

 private:
  // The bundle file of a user id that names exactly one file in `dir_`.
  Result<std::string> path(const std::string& userID) const;
  Result<> write(const std::string& userID, std::string_view bytes) REQUIRES(mu_);

  const std::string dir_;
  // Held across every write of a bundle file (and the check before a peer's write).
  Mutex mu_;
};

// The store as the peer protocol uses it, always with the session owner's user id.
class SyncStore {
 public:
  explicit SyncStore(Store& store) : store_(store) {}

  // The user's bundle; empty, not an error, when there is none.
  Result<std::string> Bundle(const Context& ctx, const std::string& userID);
  // A bundle from another device: kept only when this device has none for the user (the
  // first bundle on a device wins). Empty bytes do nothing; bytes that fail validation are
  // refused with the validation error.
  Result<> AdoptBundle(const Context& ctx, const std::string& userID, std::string_view bytes);

 private:
  Store& store_;
};

}  // namespace tw::vaultkeys
