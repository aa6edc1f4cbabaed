/*
 * Builds a self-signed X.509 version 3 certificate for an Ed25519 key pair and returns it, with
 * the private key as PKCS #8, in DER form. SelfSignedCertificate only supplies the current time to
 * SelfSignedCertificateAt. That function checks the key sizes, derives the public key again from
 * the seed to prove the pair belongs together, fills the certificate fields, adds two extensions,
 * signs, and encodes both outputs. Every OpenSSL object is held by a unique_ptr with a matching
 * free function, so each early error return releases what was allocated. OpenSSL failures are
 * reported through builderError, tagged with the step that failed.
 */
#include "devices/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "crypto/ed25519.hpp"
#include "crypto/openssl_error.hpp"

namespace tw::devices {
namespace {

using namespace std::chrono_literals;

// Turns an OpenSSL free function into a unique_ptr deleter, so each object is freed on every
// return path without explicit cleanup calls.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// 87,600 hours is 3,650 days, counted from the creation moment and not from notBefore.
constexpr auto kValidFor = 87600h;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Prefixes "x509:" and the step name, and wraps the error built by crypto::OpenSSLError so callers
// can still match it.
Error builderError(std::string_view step) { return Errorf("x509: %s: %w", step, crypto::OpenSSLError("failed")); }

// DER of an OpenSSL object through its i2d function.
template <class T>
Result<std::string> toDER(int (*i2d)(const T*, unsigned char**), const T* obj, std::string_view what) {
  // With a null buffer pointer, the i2d call allocates a buffer of the right size itself; the
  // bytes are copied into a string and the buffer is released with OPENSSL_free.
  unsigned char* buf = nullptr;
  int len = i2d(obj, &buf);
  // A length of zero or below means the encoding failed; nothing was allocated, so there is
  // nothing to free.
  if (len <= 0) return Unexpected(builderError(what));
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  return out;
}

Result<> addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // Parses a value such as "critical,digitalSignature" in OpenSSL's configuration syntax; ctx must
  // already name the certificate as issuer and subject.
  Ext ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  // Position -1 appends the extension after any existing ones; the Ext wrapper frees the copy kept
  // by this code in every case.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return Unexpected(builderError("add extension"));
  }
  return Ok();
}

}  // namespace

Result<TLSCertificate> SelfSignedCertificate(std::string_view publicKey, std::string_view privateKey) {
  return SelfSignedCertificateAt(publicKey, privateKey, Now());
}

Result<TLSCertificate> SelfSignedCertificateAt(std::string_view publicKey, std::string_view privateKey, Time now) {
  // With a 32-byte seed and a 32-byte public key, the private key must be exactly 64 bytes; any
  // other length fails before OpenSSL is touched.
  if (publicKey.size() != crypto::kEd25519PublicKeySize ||
      privateKey.size() != crypto::kEd25519SeedSize + crypto::kEd25519PublicKeySize) {
    return Unexpected(Error::New("x509: malformed Ed25519 key"));
  }
  std::string_view seed = privateKey.substr(0, crypto::kEd25519SeedSize);
  // The public key is derived again from the seed, so a private key whose tail matches but whose
  // seed belongs to another key is still refused.
  TW_ASSIGN_OR_RETURN(std::string derived, crypto::Ed25519PublicKey(seed));
  if (derived != publicKey) {
    return Unexpected(Error::New("x509: provided PrivateKey doesn't match parent's PublicKey"));
  }
  // OpenSSL takes only the 32-byte seed as the raw Ed25519 private key; the public half is
  // recomputed from it.
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  if (!priv) return Unexpected(builderError("private key"));

  Cert cert(X509_new());
  if (!cert) return Unexpected(builderError("new certificate"));
  // Converts to whole seconds of time_t; notBefore and notAfter are both offset from this single
  // value.
  time_t at =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
  X509_NAME* name = X509_get_subject_name(cert.get());
  auto seconds = [](auto d) { return static_cast<time_t>(std::chrono::seconds(d).count()); };
  // The calls are chained with ||, so the first failing call skips the rest. The subject name
  // object is also set as the issuer, which is what makes the certificate self-signed.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_PRINTABLESTRING,
                                 reinterpret_cast<const unsigned char*>(kCertificateName), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(cert.get()), at - seconds(1h)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), at + seconds(kValidFor)) == nullptr ||
      X509_set_pubkey(cert.get(), priv.get()) != 1) {
    return Unexpected(builderError("fill template"));
  }
  X509V3_CTX ctx;
  // No configuration database is given, so the extension values must be literal strings.
  X509V3_set_ctx_nodb(&ctx);
  // The certificate serves as both issuer and subject for extension parsing.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  TW_TRY(addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature"));
  TW_TRY(addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth"));
  // Ed25519 signs the message itself: no digest.
  if (X509_sign(cert.get(), priv.get(), nullptr) <= 0) return Unexpected(builderError("sign"));

  TLSCertificate out;
  TW_ASSIGN_OR_RETURN(out.certificate, toDER<X509>(i2d_X509, cert.get(), "encode certificate"));
  // Converts the key into a PKCS #8 structure first, so the DER handed to TLS carries the
  // algorithm identifier and not only raw seed bytes.
  P8 p8(EVP_PKEY2PKCS8(priv.get()));
  if (!p8) return Unexpected(builderError("encode private key"));
  TW_ASSIGN_OR_RETURN(out.privateKey,
                      toDER<PKCS8_PRIV_KEY_INFO>(i2d_PKCS8_PRIV_KEY_INFO, p8.get(), "encode private key"));
  return out;
}

}  // namespace tw::devices
