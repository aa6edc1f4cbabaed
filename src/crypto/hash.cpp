#include "crypto/hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "base/encoding.hpp"

namespace tw::crypto {

std::string Sha256(std::string_view data) {
  std::string out(kSha256Size, '\0');
  // Fails only when OpenSSL cannot allocate; there is no sensible way on from there.
  if (SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
             reinterpret_cast<unsigned char*>(out.data())) == nullptr) {
    std::abort();
  }
  return out;
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  std::string out(kSha256Size, '\0');
  size_t len = 0;
  static const unsigned char kEmpty = 0;
  const unsigned char* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  // As with Sha256: only an allocation failure makes this fail.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                reinterpret_cast<unsigned char*>(out.data()), out.size(), &len) == nullptr ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

}  // namespace tw::crypto
