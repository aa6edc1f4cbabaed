/*
 * Runs the SQL behind the users repository and caches lookups by id for a few seconds. Every read
 * selects the same columns and decodes them with one scanner, and a missing row becomes
 * ErrUserNotFound. Updates and deletes clear the cache and bump a generation counter, so a GetByID
 * that overlapped a write does not store what it read.
 */
#include "users/repo.hpp"

namespace tw::users {
namespace {

// The order must match the Scan call in scanUser, which fills fields by position.
constexpr const char* kColumns =
    "id, username, password_hash, display_name, role, must_change_password, upstream_id, created_at, updated_at";

Result<User> scanUser(const db::Row& row) {
  User u;
  TW_TRY(row.Scan(u.ID, u.Username, u.PasswordHash, u.DisplayName, u.Role, u.MustChangePassword, u.UpstreamID,
                  u.CreatedAt, u.UpdatedAt));
  return u;
}

// A SELECT that finds nothing reports db::ErrNoRows; that becomes ErrUserNotFound, and any other
// database error passes through unchanged.
Result<User> oneUser(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrUserNotFound);
    return Unexpected(row.error());
  }
  return scanUser(*row);
}

// An update or delete that touched no row means the id did not exist, so it reports
// ErrUserNotFound rather than success.
Result<> changedOne(Result<db::ExecResult> r) {
  if (!r) return Unexpected(r.error());
  if (r->rowsAffected == 0) return Unexpected(ErrUserNotFound);
  return Ok();
}

// Long enough to absorb a burst of requests, short enough that a change made to the
// database from outside the node is seen soon.
constexpr auto kCacheFor = std::chrono::seconds(5);
// When the map reaches this size, the whole cache is cleared before the next insert rather than
// evicting one entry.
constexpr size_t kCacheMax = 4096;

}  // namespace

Result<User> Repo::GetByID(const std::string& id) {
  auto now = std::chrono::steady_clock::now();
  uint64_t generation;
  {
    ReaderLock lock(cacheMu_);
    if (auto it = cache_.find(id); it != cache_.end() && now - it->second.readAt < kCacheFor) {
      return it->second.user;
    }
    // Taken under the same lock as the cache check, so any forget() after this point changes it.
    // For example, a read that saw generation 3 while a SetPassword finished and made it 4 keeps
    // its result out of the cache.
    generation = generation_;
  }
  auto user = oneUser(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM users WHERE id = ?1", id));
  if (user) {
    WriterLock lock(cacheMu_);
    // A write that finished while this read ran may have made it stale: keep it only if none did.
    if (generation == generation_) {
      if (cache_.size() >= kCacheMax) cache_.clear();
      cache_.insert_or_assign(id, cached{*user, now});
    }
  }
  return user;
}

void Repo::forget() {
  WriterLock lock(cacheMu_);
  ++generation_;
  cache_.clear();
}

Result<User> Repo::GetByUsername(const std::string& username) {
  return oneUser(db_.QueryRow(std::string("SELECT ") + kColumns + " FROM users WHERE username = ?1", username));
}

Result<std::vector<User>> Repo::List() {
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query(std::string("SELECT ") + kColumns + " FROM users ORDER BY created_at, id"));
  std::vector<User> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(User u, scanUser(row));
    out.push_back(std::move(u));
  }
  return out;
}

Result<int64_t> Repo::Count() {
  TW_ASSIGN_OR_RETURN(db::Row row, db_.QueryRow("SELECT COUNT(*) FROM users"));
  return row.Int(0);
}

Result<User> Repo::Insert(User u) {
  TW_ASSIGN_OR_RETURN(
      db::Row row, db_.QueryRow("INSERT INTO users (username, password_hash, display_name, role, must_change_password) "
                                "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id, created_at, updated_at",
                                u.Username, u.PasswordHash, u.DisplayName, u.Role, u.MustChangePassword));
  TW_TRY(row.Scan(u.ID, u.CreatedAt, u.UpdatedAt));
  return u;
}

// With any row in the table the SELECT yields nothing, so RETURNING returns no row and the
// ErrNoRows path answers false; the check and the insert are one statement.
Result<bool> Repo::InsertFirst(User& u) {
  auto row = db_.QueryRow(
      "INSERT INTO users (username, password_hash, display_name, role, must_change_password) "
      "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM users) RETURNING id, created_at, updated_at",
      u.Username, u.PasswordHash, u.DisplayName, u.Role, u.MustChangePassword);
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return false;
    return Unexpected(row.error());
  }
  TW_TRY(row->Scan(u.ID, u.CreatedAt, u.UpdatedAt));
  return true;
}

// Also clears must_change_password, ending any forced change.
Result<> Repo::SetPassword(const std::string& id, const std::string& hash) {
  return forgetting(changedOne(db_.Exec(
      "UPDATE users SET password_hash = ?2, must_change_password = 0, updated_at = now() WHERE id = ?1", id, hash)));
}

Result<> Repo::UpdateRole(const std::string& id, const std::string& role) {
  return forgetting(changedOne(db_.Exec("UPDATE users SET role = ?2, updated_at = now() WHERE id = ?1", id, role)));
}

Result<> Repo::Delete(const std::string& id) {
  return forgetting(changedOne(db_.Exec("DELETE FROM users WHERE id = ?1", id)));
}

Result<> Repo::CachePassword(const std::string& id, const std::string& hash, const std::string& upstreamID,
                             const std::string& displayName) {
  return forgetting(changedOne(db_.Exec(
      "UPDATE users SET password_hash = ?2, upstream_id = ?3, display_name = ?4, updated_at = now() WHERE id = ?1", id,
      hash, upstreamID, displayName)));
}

}  // namespace tw::users
