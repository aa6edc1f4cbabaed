// Opening a pool with explicit settings: Connect for the node, and the migration runner's
// own single connection with foreign keys off.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/db.hpp"

namespace tw::db {

struct OpenAccess {
  static Result<std::unique_ptr<Database>> Open(const internal::OpenSpec& spec);
};

}  // namespace tw::db
