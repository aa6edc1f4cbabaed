// Helpers shared by the database tests.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "db/db.hpp"

namespace tw::db::testutil {

inline std::unique_ptr<Database> MustConnect(const std::string& location) {
  auto db = Connect(location);
  if (!db) throw std::runtime_error(db.error().message());
  return std::move(*db);
}

// The first column of the first row as an integer.
inline int64_t Count(Executor& db, const std::string& sql) {
  auto row = db.QueryRow(sql);
  if (!row) throw std::runtime_error(row.error().message() + " in " + sql);
  return row->Int(0);
}

}  // namespace tw::db::testutil
