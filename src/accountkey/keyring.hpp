// The account keyring: every account key this node has used for one space (or for the
// machine), one of them current, kept in a small JSON file:
//
//   {
//     "currentId": "<id>",
//     "keys": [
//       {
//         "id": "<id>",
//         "material": "<32 bytes, standard Base64>",
//         "createdAt": "<RFC 3339 UTC>"
//       }
//     ]
//   }
//
// Keys are never removed and the current key only moves to an older one (Key::Older). A
// key's creation time only moves earlier: when the same key (id and material) is offered
// with an earlier time, that time is kept.
//
// Thread-safety: all methods may be called concurrently; Adopt holds the lock through the
// file write.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accountkey/key.hpp"
#include "base/error.hpp"
#include "base/mutex.hpp"

namespace tw::accountkey {

inline const Sentinel ErrMalformedKey{"accountkey: refusing a malformed key"};
// "%s names a current key it does not contain"
inline const Sentinel ErrNoCurrentKey{"keyring names a current key it does not contain"};

// What Adopt did with a key.
enum class Adopted {
  Known,          // a key with that id was already held; at most its creation time moved earlier
  Added,          // stored as one more key; the current key stays
  BecameCurrent,  // made current (it is older than the previous current key)
};

class Keyring {
 public:
  // Opens the keyring file at `path`. Without a file, creates one whose only key is
  // KeyFrom(`firstKey`) (random when empty). A file that cannot be read or parsed fails
  // with "read <path>: ..." and is left as it is.
  static Result<std::shared_ptr<Keyring>> Open(const std::string& path, std::string_view firstKey);

  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  Key Current() const;
  // Every key, the current one first, the others in stored order.
  std::vector<Key> All() const;
  // Learns a key another device holds as current, and makes it current when it is older
  // than ours. A known id keeps its material: offered with other material, nothing
  // changes; with the same material and an earlier creation time, that time replaces the
  // stored one (and the key becomes current when it is now the oldest). On a failed save
  // nothing changes.
  Result<Adopted> Adopt(const Key& key);
  // Standard Base64 (padded) of the current key's material.
  std::string ExportCurrent() const;

  const std::string& Path() const { return path_; }

 private:
  Keyring(std::string path, std::vector<Key> all, size_t current);
  Result<> saveLocked() const REQUIRES_SHARED(mu_);

  // Constant after construction
  const std::string path_;

  mutable SharedMutex mu_;
  std::vector<Key> all_ GUARDED_BY(mu_);  // in the order added
  size_t current_ GUARDED_BY(mu_);        // index into all_
};

}  // namespace tw::accountkey
