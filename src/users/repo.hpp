// Statements over the users table.
#pragma once

#include <string>
#include <vector>

#include "db/db.hpp"
#include "users/model.hpp"

namespace tw::users {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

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
  db::Database& db_;
};

}  // namespace tw::users
