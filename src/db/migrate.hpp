// Bringing a database's schema up to date with the numbered scripts embedded in the
// executable, and rebuilding the search index. Run once at start-up, before any other
// task uses the database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/db.hpp"

namespace tw::db {

struct Migration {
  uint64_t version = 0;
  std::string name;
  std::string up;  // the whole script, run in one transaction
};

struct SourceFile {
  std::string_view name;  // "000001_init.up.sql", "000001_init.down.sql", ...
  std::string_view content;
};

// The up scripts among `files`, in ascending version order. Names that are not
// "<digits>_<name>.up.sql" or ".down.sql" are ignored; two up scripts of one version fail.
Result<std::vector<Migration>> ParseMigrations(std::span<const SourceFile> files);

// The scripts compiled into the executable.
Result<std::vector<Migration>> EmbeddedMigrations();

struct MigrateOptions {
  // The scripts to apply; the embedded ones when null.
  const std::vector<Migration>* source = nullptr;
  // Apply no version above this one.
  std::optional<uint64_t> stopAfter;
  bool rebuildSearchIndex = true;
};

// Applies every script above the recorded version, each in its own transaction, on a
// separate connection with foreign keys off; a migration that failed on an earlier start
// (recorded as dirty) is run again. Checks foreign keys when anything was applied, then
// rebuilds the search index.
Result<> Migrate(Database& db, const MigrateOptions& options = {});

// Refills resources_search from the view resource_search_doc in one transaction.
Result<> RebuildSearchIndex(Database& db);

}  // namespace tw::db
