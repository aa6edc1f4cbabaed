// Statements over the users table.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.hpp"
#include "db/db.hpp"
#include "users/model.hpp"

namespace tw::users {

// Accounts are read on every signed-in request and change only through this repository,
// so GetByID answers from memory for a few seconds; every write here drops what it holds.
class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Thread-safe, like every method here.
  Result<User> GetByID(const std::string& id);
  // Exact match; ErrUserNotFound when there is none.
  Result<User> GetByUsername(const std::string& username);
  Result<std::vector<User>> List();  // by creation time
  Result<int64_t> Count();
  // Fills ID, CreatedAt and UpdatedAt; a taken name is a unique violation.
  Result<User> Insert(User u);
  // Inserts only while the table is empty; false when another account was there.
  Result<bool> InsertFirst(User& u);
  Result<> SetPassword(const std::string& id, const std::string& hash);
  Result<> UpdateRole(const std::string& id, const std::string& role);
  Result<> Delete(const std::string& id);
  // Keeps an upstream member's hash, upstream id and display name.
  Result<> CachePassword(const std::string& id, const std::string& hash, const std::string& upstreamID,
                         const std::string& displayName);

 private:
  struct cached {
    User user;
    std::chrono::steady_clock::time_point readAt;
  };
  // Drops every cached account; called after each write.
  void forget();
  Result<> forgetting(Result<> written) {
    forget();
    return written;
  }

  // Constant after construction
  db::Database& db_;

  SharedMutex cacheMu_;
  std::unordered_map<std::string, cached> cache_ GUARDED_BY(cacheMu_);
  uint64_t generation_ GUARDED_BY(cacheMu_) = 0;  // bumped by forget()
};

}  // namespace tw::users
