// A device identity: the Ed25519 key pair a node proves itself with to the coordination
// server and to peers. Each identity lives in its own key file holding the 32-byte seed
// in standard Base64 and a line feed, created on first use (mode 0600, folder 0700).
//
// Thread-safety: an Identity never changes after it is loaded; share it freely.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "devices/certificate.hpp"

namespace tw::nodelink {

// "device key at %s is not a valid key — move it aside ..." (the file is left as it is)
inline const Sentinel ErrInvalidDeviceKey{"device key is not a valid key"};

class Identity {
 public:
  // The identity whose key pair derives from the 32-byte `seed`.
  static Result<std::shared_ptr<const Identity>> FromSeed(std::string_view seed);

  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // The 32-byte Ed25519 public key.
  const std::string& Public() const { return public_; }
  // Lowercase hex SHA-256 of Public(): the device's name wherever keys are compared.
  std::string Fingerprint() const;
  // Public() in standard Base64 (44 characters), as the coordination server takes it.
  std::string PublicKeyBase64() const;
  // The Ed25519 signature of `message` in standard Base64 (88 characters).
  Result<std::string> Sign(std::string_view message) const;
  // A freshly made device certificate with this identity's key; its validity starts an
  // hour before the call.
  Result<devices::TLSCertificate> TLSCertificate() const;

 private:
  Identity(std::string publicKey, std::string privateKey);

  const std::string public_;
  std::string private_;  // seed ‖ public key; wiped when the identity goes
};

// Loads the identity in the key file at `path`, creating the file (and its folder) with
// a new random key when there is none. Of several processes creating the same file at
// once, one wins and the others load its key.
Result<std::shared_ptr<const Identity>> LoadOrCreateIdentity(const std::string& path);

}  // namespace tw::nodelink
