// The self-signed X.509 certificate that carries a device's Ed25519 key into TLS: version
// 3, serial 1, subject and issuer CN "tarnwick-device", valid from an hour before it is
// made for 87,600 hours after, key usage digital signature (critical), extended key
// usages server and client authentication.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::devices {

inline constexpr const char* kCertificateName = "tarnwick-device";

// What a TLS endpoint presents: the one certificate and the key that signs for it.
struct TLSCertificate {
  std::string certificate;  // DER
  std::string privateKey;   // the Ed25519 private key as PKCS #8 DER
};

// A device certificate made now. `publicKey` is the 32-byte Ed25519 public key,
// `privateKey` the 64-byte private key (seed followed by the public key).
Result<TLSCertificate> SelfSignedCertificate(std::string_view publicKey, std::string_view privateKey);
// The same with the moment of creation given.
Result<TLSCertificate> SelfSignedCertificateAt(std::string_view publicKey, std::string_view privateKey, Time now);

}  // namespace tw::devices
