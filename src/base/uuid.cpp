/*
 * Makes and checks UUIDs as 16 raw bytes turned into hyphenated hex. Version 4 takes random bytes,
 * version 5 takes the first 16 bytes of a SHA-1 digest, and both then overwrite the version and
 * variant bits before formatting. Parse strips the hyphens from validated text and decodes the
 * hex.
 */
#include "base/uuid.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/encoding.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

namespace tw::uuid {

std::string Format(std::string_view b) {
  std::string hex = HexEncode(b);
  // The 32 hex characters are split into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string NewV4() {
  auto bytes = RandomBytes(16);
  if (!bytes) log::Fatalf("uuid: %v", bytes.error());
  std::string& b = *bytes;
  // The high nibble of byte 6 becomes 4 (the version), and the top two bits of byte 8 become
  // binary 10 (the variant).
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return Format(b);
}

bool Valid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<std::string> Parse(std::string_view t) {
  if (!Valid(t)) return Unexpected(Errorf("invalid UUID %q", t));
  std::string hex;
  for (char c : t) {
    if (c != '-') hex.push_back(c);
  }
  return HexDecode(hex);
}

Result<std::string> NewV5(std::string_view namespaceId, std::string_view name) {
  TW_ASSIGN_OR_RETURN(std::string ns, Parse(namespaceId));
  // The namespace's 16 bytes come first, then the name bytes.
  std::string input = ns + std::string(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha1(), nullptr) != 1) {
    return Unexpected(Error::New("uuid: SHA-1 failed"));
  }
  // Only the first 16 of SHA-1's 20 digest bytes are kept.
  std::string b(reinterpret_cast<char*>(digest), 16);
  // The version nibble is set to 5 and the variant bits as in NewV4.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return Format(b);
}

}  // namespace tw::uuid
