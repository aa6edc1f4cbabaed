#include "crypto/hash.hpp"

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

}  // namespace tw::crypto
