// The api_keys table, with a short-lived cache of lookups by token hash so that a request
// with a key costs no more than one with a session cookie.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apikeys/model.hpp"
#include "base/mutex.hpp"
#include "db/db.hpp"
#include "modules/registry.hpp"

namespace tw::apikeys {

struct CreateInput {
  std::string Name{};
  std::vector<std::string> Modules{};
  std::string Access{};
  std::optional<Time> ExpiresAt{};
};

class Store {
 public:
  // Both must outlive the store.
  Store(db::Database& db, const modules::Registry& registry) : db_(db), registry_(registry) {}

  // A new key for the user and its token, which is not kept anywhere. Refusals wrap
  // ErrInvalidKeyInput with the reason.
  Result<std::pair<std::string, Key>> Create(const std::string& userID, const CreateInput& in);
  // The user's keys, newest first.
  Result<std::vector<Key>> List(const std::string& userID);
  // Revoking a revoked key succeeds; a key of another user is ErrNoSuchKey.
  Result<> Revoke(const std::string& userID, const std::string& keyID);
  Result<> Delete(const std::string& userID, const std::string& keyID);
  // The key of a token; ErrNoSuchKey, without reading the table when the prefix is wrong.
  Result<Key> Lookup(std::string_view token);
  // Records the key's use in the table at most once a minute.
  Result<> Touch(const std::string& keyID);

 private:
  using Clock = std::chrono::steady_clock;
  struct cached {
    Key key;
    Clock::time_point readAt;
  };
  Result<Key> byID(const std::string& id);
  void forget();

  // Constant after construction
  db::Database& db_;
  const modules::Registry& registry_;

  SharedMutex cacheMu_;
  std::unordered_map<std::string, cached> cache_ GUARDED_BY(cacheMu_);  // by token hash
  uint64_t generation_ GUARDED_BY(cacheMu_) = 0;                        // bumped by forget()

  Mutex touchMu_;
  std::unordered_map<std::string, Clock::time_point> touched_ GUARDED_BY(touchMu_);
};

}  // namespace tw::apikeys
