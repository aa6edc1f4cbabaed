// The age scrypt recipient type: the file key sealed under a key derived from a
// passphrase with scrypt (r = 8, p = 1) at a work factor, the base-two logarithm of N,
// that the stanza states. Such a stanza must be the only one of its file.
#pragma once

#include <string_view>

#include "backup/age.hpp"

namespace tw::backup {

// The work factor written: N = 2^18, about a second of work and 256 MiB of memory.
inline constexpr int kScryptWorkFactor = 18;
// The largest work factor read by default (4 GiB, several seconds): a file may not make
// the reader spend more.
inline constexpr int kScryptMaxWorkFactor = 22;

// The stanza's work factor is above what the identity accepts.
inline const Sentinel ErrWorkFactor{"age: scrypt work factor too large"};

class ScryptRecipient final : public Recipient {
 public:
  // `workFactor` from 1 to kScryptMaxWorkFactor; lower values suit tests only.
  explicit ScryptRecipient(std::string_view passphrase, int workFactor = kScryptWorkFactor)
      : passphrase_(passphrase), workFactor_(workFactor) {}

  Result<std::vector<Stanza>> Wrap(std::string_view fileKey) const override;

 private:
  crypto::Secret passphrase_;
  int workFactor_;
};

class ScryptIdentity final : public Identity {
 public:
  explicit ScryptIdentity(std::string_view passphrase, int maxWorkFactor = kScryptMaxWorkFactor)
      : passphrase_(passphrase), maxWorkFactor_(maxWorkFactor) {}

  // A wrong passphrase gives nothing, as for a stanza of another type; a work factor
  // above the limit fails with ErrWorkFactor before any work.
  Result<std::optional<crypto::Secret>> Unwrap(const Stanza& stanza) const override;

 private:
  crypto::Secret passphrase_;
  int maxWorkFactor_;
};

}  // namespace tw::backup
