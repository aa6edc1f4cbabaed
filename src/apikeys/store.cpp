/*
 * Keeps API keys in the api_keys table. Create validates input, makes a random token, stores only
 * its hash, and re-reads the row. Lookup serves keys by token hash from a cache of up to
 * 5-second-old entries and otherwise reads the table. Revoke and Delete call forget(), which
 * clears the cache and bumps a generation counter so lookups already in flight do not re-cache
 * stale rows. Touch throttles last_used_at writes per key ID with an in-memory map.
 */
#include "apikeys/store.hpp"

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"

namespace tw::apikeys {
namespace {

// The order must match the Scan arguments in scanKey.
constexpr const char* kColumns =
    "id, user_id, name, prefix, modules, access, created_at, last_used_at, expires_at, revoked_at";

// Long enough to absorb a burst of requests, short enough that a change made to the
// database from outside the node is seen soon. Changes made here clear the cache at once.
constexpr auto kCacheFor = std::chrono::seconds(5);
// When full, the whole cache is cleared rather than one entry evicted.
constexpr size_t kCacheMax = 4096;
constexpr auto kTouchEvery = std::chrono::seconds(60);

// modules is stored as JSON text and must be an array of strings. For example, '["docs",1]' or a
// non-array fails with an error naming the key ID. A non-array is looped as an empty array so only
// the flag reports it.
Result<Key> scanKey(const db::Row& row) {
  Key k;
  std::string modules;
  TW_TRY(row.Scan(k.ID, k.UserID, k.Name, k.Prefix, modules, k.Access, k.CreatedAt, k.LastUsedAt, k.ExpiresAt,
                  k.RevokedAt));
  auto list = nlohmann::json::parse(modules, nullptr, false);
  bool ok = list.is_array();
  for (const auto& item : ok ? list : nlohmann::json::array()) {
    if (!item.is_string())
      ok = false;
    else
      k.Modules.push_back(item.get<std::string>());
  }
  if (!ok) return Unexpected(Errorf("apikeys: key %s modules: %w", k.ID, Error::New("not an array of texts")));
  return k;
}

// A missing row becomes ErrNoSuchKey; any other read error is passed through unchanged.
Result<Key> oneKey(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNoSuchKey);
    return Unexpected(row.error());
  }
  return scanKey(*row);
}

Error invalidInput(const char* reason) {
  const Error kind = ErrInvalidKeyInput;  // named: a temporary would not outlive the formatting
  return Errorf("%w: %s", kind, reason);
}

}  // namespace

Result<std::pair<std::string, Key>> Store::Create(const std::string& userID, const CreateInput& in) {
  // The name is trimmed before the checks. Length counts characters, not bytes: 80 three-byte
  // characters pass, 81 fail.
  std::string name(utf8::TrimSpace(in.Name));
  if (name.empty()) return Unexpected(invalidInput("给这个密钥起个名字，方便以后认出它"));
  if (utf8::Count(name) > kMaxNameLength) return Unexpected(invalidInput("名字太长了"));
  // Unknown modules are dropped and duplicates collapsed in registry order. For example, {nope,
  // docs, ai, docs} becomes {docs, ai}; if none are known, the input is refused.
  std::vector<std::string> modules = registry_.Known(in.Modules);
  if (modules.empty()) return Unexpected(invalidInput("至少选一个模块"));
  if (in.Access != kAccessRead && in.Access != kAccessWrite) return Unexpected(invalidInput("权限只能是只读或读写"));
  // The expiry must be strictly in the future.
  if (in.ExpiresAt && *in.ExpiresAt <= Now()) return Unexpected(invalidInput("过期时间已经过去了"));

  TW_ASSIGN_OR_RETURN(std::string random, RandomBytes(kTokenRandomBytes));
  // 32 random bytes give 64 hex characters, so the token is 68 characters long. The first 12 are
  // stored as the visible prefix.
  std::string token = std::string(kTokenPrefix) + HexEncode(random);
  TW_ASSIGN_OR_RETURN(
      db::Row row, db_.QueryRow("INSERT INTO api_keys (user_id, name, prefix, token_hash, modules, access, expires_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id",
                                userID, name, token.substr(0, kShownPrefixLength), HashToken(token),
                                nlohmann::json(modules).dump(), in.Access, in.ExpiresAt));
  // Re-read by ID so the returned Key carries the values the table filled in, such as created_at.
  TW_ASSIGN_OR_RETURN(Key key, byID(row.String(0)));
  return std::pair{std::move(token), std::move(key)};
}

Result<Key> Store::byID(const std::string& id) {
  return oneKey(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM api_keys WHERE id = ?1", id));
}

Result<std::vector<Key>> Store::List(const std::string& userID) {
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query(std::string("SELECT ") + kColumns +
                                               " FROM api_keys WHERE user_id = ?1 ORDER BY created_at DESC, id",
                                           userID));
  std::vector<Key> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(Key k, scanKey(row));
    out.push_back(std::move(k));
  }
  return out;
}

Result<> Store::Revoke(const std::string& userID, const std::string& keyID) {
  TW_ASSIGN_OR_RETURN(auto changed, db_.Exec("UPDATE api_keys SET revoked_at = now() "
                                             "WHERE id = ?1 AND user_id = ?2 AND revoked_at IS NULL",
                                             keyID, userID));
  // Called whether or not a row changed, so a cached lookup can never outlive a revocation made
  // here.
  forget();
  if (changed.rowsAffected > 0) return Ok();
  // No changed row means either the key was already revoked, which is success, or it is not this
  // user's key, which is ErrNoSuchKey.
  TW_ASSIGN_OR_RETURN(db::Row row, db_.QueryRow("SELECT EXISTS (SELECT 1 FROM api_keys WHERE id = ?1 AND user_id = ?2)",
                                                keyID, userID));
  if (!row.Bool(0)) return Unexpected(ErrNoSuchKey);
  return Ok();
}

Result<> Store::Delete(const std::string& userID, const std::string& keyID) {
  TW_ASSIGN_OR_RETURN(auto changed, db_.Exec("DELETE FROM api_keys WHERE id = ?1 AND user_id = ?2", keyID, userID));
  forget();
  if (changed.rowsAffected == 0) return Unexpected(ErrNoSuchKey);
  return Ok();
}

Result<Key> Store::Lookup(std::string_view token) {
  // A token without "twk_" is refused before any hashing, locking or query.
  if (!token.starts_with(kTokenPrefix)) return Unexpected(ErrNoSuchKey);
  const std::string hash = HashToken(token);
  auto now = Clock::now();
  uint64_t generation;
  {
    ReaderLock lock(cacheMu_);
    // An entry read at time t is served until t+5s. Revoked and expired keys are cached too; the
    // guard judges them.
    if (auto it = cache_.find(hash); it != cache_.end() && now - it->second.readAt < kCacheFor) {
      return it->second.key;
    }
    // Captured under the same lock as the cache miss, so a forget() between here and the insert is
    // detected.
    generation = generation_;
  }
  auto key = oneKey(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM api_keys WHERE token_hash = ?1", hash));
  // Only found keys are cached; a miss or a failure always reaches the table again next time.
  if (key) {
    WriterLock lock(cacheMu_);
    // A write that finished while this read ran may have made it stale: keep it only if none did.
    if (generation == generation_) {
      if (cache_.size() >= kCacheMax) cache_.clear();
      cache_.insert_or_assign(hash, cached{*key, now});
    }
  }
  return key;
}

void Store::forget() {
  WriterLock lock(cacheMu_);
  ++generation_;
  cache_.clear();
}

// The time is recorded before the write, so a failed write also suppresses retries for 60 seconds.
// The map is per Store, so each Store instance writes on its own schedule.
Result<> Store::Touch(const std::string& keyID) {
  auto now = Clock::now();
  {
    MutexLock lock(touchMu_);
    auto it = touched_.find(keyID);
    if (it != touched_.end() && now - it->second < kTouchEvery) return Ok();
    touched_.insert_or_assign(keyID, now);
  }
  TW_TRY(db_.Exec("UPDATE api_keys SET last_used_at = now() WHERE id = ?1", keyID));
  return Ok();
}

}  // namespace tw::apikeys
