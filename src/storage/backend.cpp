#include "storage/backend.hpp"

namespace tw::storage {

Result<> CheckKey(std::string_view key) {
  if (key.empty() || key.size() > 200 || key[0] == '.') return Unexpected(ErrInvalidKey);
  for (unsigned char c : key) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return Unexpected(ErrInvalidKey);
  }
  return Ok();
}

}  // namespace tw::storage
