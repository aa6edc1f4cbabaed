// A migrated database file for service tests. Header-only: the test links tw_db through the
// module under test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "db/migrate.hpp"
#include "testing/temp_dir.hpp"

namespace tw::testing {

// Opens "node.db" in `dir` and migrates it; fails the test and answers null when either fails.
inline std::unique_ptr<db::Database> MigratedDatabase(const TempDir& dir) {
  auto db = db::Connect((dir / "node.db").string());
  if (!db) {
    ADD_FAILURE() << "open database: " << db.error().message();
    return nullptr;
  }
  if (auto migrated = db::Migrate(**db); !migrated) {
    ADD_FAILURE() << "migrate: " << migrated.error().message();
    return nullptr;
  }
  return std::move(*db);
}

}  // namespace tw::testing
