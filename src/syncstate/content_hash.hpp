// The content hash of a resource: which content a copy holds, whatever its version
// vector says. 32 bytes when computed here; other lengths are carried as they come. An
// empty hash means the content is not known.
//
// Stored form: a blob of the bytes, NULL when empty. JSON form: a string of lowercase
// hexadecimal (records leave the member out when the hash is empty).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "syncstate/stored.hpp"

namespace tw::syncstate {

class ContentHash {
 public:
  ContentHash() = default;
  explicit ContentHash(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  // Same length and bytes; two empty hashes are equal.
  bool Equal(const ContentHash& other) const { return bytes_ == other.bytes_; }
  bool operator==(const ContentHash&) const = default;

  // Lowercase hexadecimal, two digits per byte.
  std::string Hex() const;
  // The JSON string of Hex(), quotes included.
  std::string JSON() const;
  // Reads the JSON form: a string of hexadecimal digits in either case; null and "" give
  // the empty hash. Anything else fails with the decoder's error, bad digits with
  // "contentHash must be hex: %w".
  static Result<ContentHash> ParseJSON(std::string_view json);

  // The value to store: the bytes as a blob, or nothing (NULL) when empty.
  std::optional<std::string_view> Stored() const;
  // Reads the stored column: NULL is the empty hash, a blob is copied; any other type
  // fails with "syncstate: unsupported Scan type %T for ContentHash".
  static Result<ContentHash> Scan(StoredType type, std::string_view value);

 private:
  std::string bytes_;
};

}  // namespace tw::syncstate
