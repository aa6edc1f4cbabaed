// Password fields: envelopes sealed in the browser, the bounded history of values they
// replaced, and what a vault re-key reads and writes.
#pragma once

#include <string>
#include <vector>

#include "base/time.hpp"

namespace tw::resources {

// Earlier values kept per resource and password field.
inline constexpr int kPasswordHistoryLimit = 10;

struct PasswordHistoryEntry {
  std::string ID{};
  std::string ResourceID{};
  std::string FieldKey{};
  std::string Envelope{};  // raw JSON, as stored
  Time ReplacedAt{};       // when it stopped being the field's value
};

struct SetPasswordInput {
  std::string FieldKey{};
  std::string Value{};  // raw JSON as submitted
  // The same password sealed again under another key: it does not enter the history.
  bool Rekey = false;
};

// A password field of a trashed resource.
struct TrashedPassword {
  std::string ResourceID{};
  std::string Title{};
  std::string FieldKey{};
  std::string Envelope{};  // raw JSON
};

// The envelopes of one vault that ordinary resource reads do not reach.
struct VaultEnvelopes {
  std::vector<TrashedPassword> Trashed{};
  std::vector<PasswordHistoryEntry> History{};
};

struct HistoryRekey {
  std::string ID{};
  std::string Envelope{};  // raw JSON
};

// New envelopes for everything VaultEnvelopes listed; Trashed items carry the new
// envelope, their titles are not used.
struct VaultRekey {
  std::vector<TrashedPassword> Trashed{};
  std::vector<HistoryRekey> History{};
};

std::string ToJSON(const PasswordHistoryEntry& e);
std::string ToJSON(const VaultEnvelopes& v);

}  // namespace tw::resources
