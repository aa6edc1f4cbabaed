// Base64 (standard and URL-safe, padded or raw) and lowercase hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw {

enum class Base64 { Std, RawStd, URL, RawURL };

std::string Base64Encode(std::string_view bytes, Base64 kind = Base64::Std);
// Strict: padding exactly as the kind requires, no white space, no stray bits.
Result<std::string> Base64Decode(std::string_view text, Base64 kind = Base64::Std);

std::string HexEncode(std::string_view bytes);
// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Accepts upper and lower case; an odd length or a non-hex character fails.
Result<std::string> HexDecode(std::string_view text);

}  // namespace tw
