// Files in the age v1 format (age-encryption.org/v1), binary form only, written and
// read as streams:
//
//   X25519Identity id = ...;
//   TW_ASSIGN_OR_RETURN(auto w, Encrypt(sink, {&recipient}));
//   TW_TRY(w->Write(bytes)); ...; TW_TRY(w->Close());
//
//   TW_ASSIGN_OR_RETURN(auto r, Decrypt(file, {&id}));
//   r->Read(n) ... until it returns an empty string
//
// A random 16-byte file key seals the payload (age_stream.hpp); each recipient wraps it
// in a stanza of the header (age_header.hpp), and an HMAC of the header under a key
// derived from the file key binds the stanzas to the payload.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "backup/age_header.hpp"
#include "backup/age_stream.hpp"
#include "base/error.hpp"
#include "base/reader.hpp"
#include "crypto/secret.hpp"

namespace tw::backup {

// None of the identities opens any stanza: a wrong passphrase or key, or a file sealed
// to someone else.
inline const Sentinel ErrNoIdentityMatch{"age: no identity matched any of the recipients"};
// A stanza opened, but the header's MAC does not match: the header was altered.
inline const Sentinel ErrHeaderMac{"age: header MAC mismatch"};
// A malformed key text (age1… or AGE-SECRET-KEY-1…).
inline const Sentinel ErrInvalidKey{"age: invalid key"};

// The side that encrypts: wraps the file key into stanzas.
class Recipient {
 public:
  virtual ~Recipient() = default;
  virtual Result<std::vector<Stanza>> Wrap(std::string_view fileKey) const = 0;
};

// The side that decrypts. Unwrap gives the file key from a stanza addressed to this
// identity, nothing for a stanza that is not (another type, another key or passphrase),
// and an error for a stanza of its type that breaks the format.
class Identity {
 public:
  virtual ~Identity() = default;
  virtual Result<std::optional<crypto::Secret>> Unwrap(const Stanza& stanza) const = 0;
};

// Writes the header for `recipients` (at least one; a passphrase recipient only alone)
// and the payload nonce to `sink`, and returns the writer of the payload.
Result<std::unique_ptr<AgeWriter>> Encrypt(Sink sink, const std::vector<const Recipient*>& recipients);

// Reads and checks the header of the file in `in` (which must outlive the reader) and
// returns the reader of its payload. Each identity in turn is tried on every stanza.
Result<std::unique_ptr<AgeReader>> Decrypt(ByteReader& in, const std::vector<const Identity*>& identities);

}  // namespace tw::backup
