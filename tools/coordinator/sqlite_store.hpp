// The Store in one SQLite file, the coordination server's embedded default.
#pragma once

#include <memory>
#include <string>

#include "coordinator/store.hpp"
#include "db/db.hpp"

namespace tw::coordinator {

// Opens the database at `location` (db::Connect's forms) and brings its schema up to date.
Result<std::unique_ptr<Store>> OpenSqliteStore(const std::string& location);

// The store over a database that is already open and migrated (MigrateStore).
std::unique_ptr<Store> NewSqliteStore(std::unique_ptr<db::Database> db);
Result<> MigrateStore(db::Database& db);

}  // namespace tw::coordinator
