// Each user's installed modules (user_modules). Installing only decides what a user is
// shown; a user with no row has never chosen and sees every module.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "modules/registry.hpp"

namespace tw::modules {

class Store {
 public:
  // Both must outlive the store.
  Store(db::Database& db, const Registry& registry) : db_(db), registry_(registry) {}

  struct Installation {
    std::vector<std::string> ids;
    bool chosen = false;  // false: no saved choice, `ids` is every module
  };
  Result<Installation> Installed(const std::string& userID);
  Result<std::set<std::string>> InstalledSet(const std::string& userID);
  // Normalises `ids`, saves them as the user's choice and returns what was saved.
  Result<std::vector<std::string>> Save(const std::string& userID, const std::vector<std::string>& ids);

 private:
  db::Database& db_;
  const Registry& registry_;
};

}  // namespace tw::modules
