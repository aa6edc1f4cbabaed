// One account key: the AES-256 key that seals the secret fields of every device of an
// account, with the id and creation time by which devices agree on the current one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::accountkey {

inline constexpr size_t kKeySize = 32;

// "accountkey: key must be 32 bytes, got %d"
inline const Sentinel ErrKeySize{"accountkey: key must be 32 bytes"};

struct Key {
  std::string ID;        // see KeyFrom; adopted keys keep their own id
  std::string Material;  // exactly 32 bytes
  Time CreatedAt;        // UTC

  // The age order every device applies: earlier creation time first, then the smaller id
  // (byte order). Devices that exchange current keys thus all settle on the oldest.
  bool Older(const Key& other) const;
};

// A first key made from `material`: 32 random bytes when it is empty, otherwise exactly
// 32 bytes. Its id is the first 16 characters of the lowercase hex SHA-256 of the
// material; it is created now.
Result<Key> KeyFrom(std::string_view material);

}  // namespace tw::accountkey
