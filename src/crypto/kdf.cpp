/*
 * Derives keys with OpenSSL: HKDF-SHA-256 through the EVP_KDF parameter interface and scrypt
 * through EVP_PBE_scrypt. Each returns its output as a Secret of the requested length.
 */
#include "crypto/kdf.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

#include "crypto/openssl_error.hpp"

namespace tw::crypto {
namespace {

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Wraps bytes as an octet-string parameter without copying them, so the view must outlive the
// derive call.
OSSL_PARAM octets(const char* name, std::string_view bytes) {
  return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(bytes.data()), bytes.size());
}

}  // namespace

Result<Secret> HkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
  // The fetched algorithm is released at once; the context keeps its own reference.
  EVP_KDF_free(kdf);
  if (!ctx) return Unexpected(Errorf("hkdf: %w", OpenSSLError("fetch failed")));
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      octets(OSSL_KDF_PARAM_KEY, ikm), octets(OSSL_KDF_PARAM_INFO, info)};
  // An absent salt is a string of zeros, which HMAC treats like an empty key.
  if (!salt.empty()) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
  // The parameter array must end with the end marker.
  params.push_back(OSSL_PARAM_construct_end());
  Secret out(length);
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params.data()) != 1) {
    return Unexpected(Errorf("hkdf: %w", OpenSSLError("derive failed")));
  }
  return out;
}

Result<Secret> Scrypt(std::string_view passphrase, std::string_view salt, int logN, uint64_t r, uint64_t p,
                      size_t length) {
  // logN is held to 1..62, so the shift below stays inside 64 bits.
  if (logN < 1 || logN > 62) return Unexpected(Errorf("scrypt: bad work factor %d", logN));
  // For logN 15, r 8, p 1, N is 32768 and the limit is 33,556,480 + 1,024 + 1,048,576 = 34,606,080
  // bytes.
  uint64_t n = uint64_t{1} << logN;
  // What the computation itself allocates, and some room; OpenSSL refuses to go past it.
  uint64_t maxmem = 128 * r * (n + 2) + 128 * r * p + (1 << 20);
  Secret out(length);
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), n, r, p, maxmem, reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    return Unexpected(Errorf("scrypt: %w", OpenSSLError("derive failed")));
  }
  return out;
}

}  // namespace tw::crypto
