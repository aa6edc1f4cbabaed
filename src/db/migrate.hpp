// Bringing a database's schema up to date with the numbered scripts embedded in the
// executable, and making sure the search index matches the resources. Run once at
// start-up, before any other task uses the database.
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
  // Afterwards, EnsureSearchIndex (logging the reason when it rebuilds).
  bool rebuildSearchIndex = true;
};

// Applies every script above the recorded version, each in its own transaction, on a
// separate connection with foreign keys off; a migration that failed on an earlier start
// (recorded as dirty) is run again. Checks foreign keys when anything was applied, then
// ensures the search index.
Result<> Migrate(Database& db, const MigrateOptions& options = {});

// The key of server_settings under which the search index's stamp is kept: the schema
// version and SQLite version it was last rebuilt under.
inline constexpr const char* kSearchIndexStampKey = "search_index";

// Refills resources_search from the view resource_search_doc and stamps it, in one
// transaction.
Result<> RebuildSearchIndex(Database& db);

struct SearchIndexCheck {
  bool rebuilt = false;
  std::string reason;  // why it was rebuilt
};

// Rebuilds the search index unless it is shown to match the resources. Between rebuilds
// the triggers keep it current in the same transaction as every write, so it is taken as
// current when its stamp names the present schema and SQLite versions (no migration or
// library change since the rebuild), it holds exactly the rowids of resources, and a few
// resources drawn at random are each found by their own text. Runs in one transaction,
// so no write slips in between the check and the rebuild.
Result<SearchIndexCheck> EnsureSearchIndex(Database& db);

// Reads the whole index for structural damage, which EnsureSearchIndex's quick checks
// can miss; slow with many resources, and takes no write lock. Damage removes the stamp,
// so that the next EnsureSearchIndex rebuilds, and is returned as an error.
Result<> CheckSearchIndexStructure(Database& db);

}  // namespace tw::db
