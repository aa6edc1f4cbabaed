// Statements over the spaces table.
#pragma once

#include <vector>

#include "db/db.hpp"
#include "spaces/model.hpp"

namespace tw::spaces {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Ordered by sort order, then creation time.
  Result<std::vector<Space>> List();
  // ErrNoSuchSpace when no row has the id.
  Result<Space> Get(const std::string& id);
  // The first default space by sort order; the local space when none is.
  Result<Space> Default();
  // Sets the coordination-server binding of a space: server URL, device id and name.
  Result<> SetLink(const std::string& id, const std::string& serverURL, const std::string& deviceID,
                   const std::string& deviceName);

 private:
  db::Database& db_;
};

}  // namespace tw::spaces
