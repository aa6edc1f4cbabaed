/*
 * Validates storage keys and recognises the two key forms the attachment service generates.
 */
#include "storage/backend.hpp"

#include <algorithm>

namespace tw::storage {

Result<> CheckKey(std::string_view key) {
  // The limit counts bytes; a leading dot is refused because saves write to dot-prefixed hidden
  // names.
  if (key.empty() || key.size() > 200 || key[0] == '.') return Unexpected(ErrInvalidKey);
  for (unsigned char c : key) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return Unexpected(ErrInvalidKey);
  }
  return Ok();
}

bool IsGeneratedKey(std::string_view key) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (key.size() == 64) return std::all_of(key.begin(), key.end(), hex);
  if (key.size() != 36) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 grouping; hex accepts lowercase only, so an
    // uppercase UUID is rejected.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? key[i] != '-' : !hex(key[i])) return false;
  }
  return true;
}

}  // namespace tw::storage
