/*
 * Brings a SQLite database to the latest schema and keeps its full-text search index in step. A
 * one-row schema_migrations table records the applied version and a dirty flag. Migrate finds the
 * main database file and runs runMigrations either on the pool itself (in memory) or on a separate
 * single connection, with foreign keys off in both cases. runMigrations repairs a dirty version,
 * applies each later migration in its own transaction between dirty and clean markers, then checks
 * foreign keys once. EnsureSearchIndex decides whether the index is stale from a stamp, row counts
 * and probes, and refills it in the same transaction.
 */
#include "db/migrate.hpp"

#include <algorithm>
#include <charconv>

#include "base/log.hpp"
#include "db/embedded.hpp"
#include "db/open.hpp"

namespace tw::db {
namespace {

// At most this many dangling references are named in the failure.
constexpr size_t kListedDanglingRows = 5;

// Contents of the version row; dirty means that migration was started and not confirmed.
struct Recorded {
  uint64_t version = 0;
  bool dirty = false;
};

// nullopt when the version table is empty; only the first row is read.
Result<std::optional<Recorded>> readVersion(Database& db) {
  std::optional<Recorded> out;
  TW_TRY(db.Each("SELECT version, dirty FROM schema_migrations LIMIT 1", [&](const Row& r) -> Result<> {
    out = Recorded{static_cast<uint64_t>(r.Int(0)), r.Bool(1)};
    return Ok();
  }));
  return out;
}

// Replaces the one row of the version table; no version empties it.
Result<> setVersion(Database& db, std::optional<uint64_t> version, bool dirty) {
  // The delete and the insert share a transaction, so the table never ends up with both rows or
  // neither row from a half-done update.
  return db.Transaction([&](Tx& tx) -> Result<> {
    TW_TRY(tx.Exec("DELETE FROM schema_migrations"));
    if (version) {
      TW_TRY(tx.Exec("INSERT INTO schema_migrations (version, dirty) VALUES (?1, ?2)", static_cast<int64_t>(*version),
                     dirty));
    }
    return Ok();
  });
}

// Linear search for the first migration with this version.
std::optional<size_t> indexOf(const std::vector<Migration>& source, uint64_t version) {
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i].version == version) return i;
  }
  return std::nullopt;
}

// Fails when any row breaks a foreign key, naming at most the first five as table.rowid -> parent
// table. E.g. 7 bad rows give five items followed by ", and 2 more".
Result<> checkForeignKeys(Database& db) {
  std::vector<std::string> listed;
  size_t total = 0;
  auto r = db.Each("PRAGMA foreign_key_check", [&](const Row& row) -> Result<> {
    if (++total <= kListedDanglingRows) {
      listed.push_back(Sprintf("%s.rowid=%d -> %s", row.String(0), row.Int(1), row.String(2)));
    }
    return Ok();
  });
  if (!r) return Unexpected(Errorf("foreign key check: %w", r.error()));
  if (total == 0) return Ok();
  std::string list;
  for (const auto& item : listed) {
    if (!list.empty()) list += ", ";
    list += item;
  }
  if (total > listed.size()) list += Sprintf(", and %d more", total - listed.size());
  return Unexpected(Errorf("migrations left dangling references: %s", list));
}

// True when the database had no version before: it was created by this run.
Result<bool> runMigrations(Database& db, const MigrateOptions& options) {
  // Owns the embedded migrations when no source was given, so that source can point into it.
  std::vector<Migration> embedded;
  const std::vector<Migration>* source = options.source;
  if (source == nullptr) {
    auto loaded = EmbeddedMigrations();
    if (!loaded) return Unexpected(Errorf("load migration source: %w", loaded.error()));
    embedded = std::move(*loaded);
    source = &embedded;
  }
  // The unique index on version keeps one row per version.
  TW_TRY(db.ExecScript("CREATE TABLE IF NOT EXISTS schema_migrations (version uint64, dirty bool);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON schema_migrations (version);"),
         "create migration db driver: %w");

  auto recorded = readVersion(db);
  if (!recorded) return Unexpected(Errorf("read migration version: %w", recorded.error()));
  std::optional<uint64_t> current;
  if (*recorded) current = (*recorded)->version;

  // The migration recorded as dirty failed and was rolled back: record the one before it
  // so that it runs again below.
  if (*recorded && (*recorded)->dirty) {
    // E.g. if the dirty version is the third migration's, current becomes the second's. If it is
    // the first's, current becomes none and all migrations run again.
    uint64_t dirty = (*recorded)->version;
    auto at = indexOf(*source, dirty);
    if (!at) {
      return Unexpected(Errorf("find migration before %d: %w", dirty,
                               Error::New(Sprintf("no migration found for version %d", dirty))));
    }
    current = *at == 0 ? std::nullopt : std::optional<uint64_t>((*source)[*at - 1].version);
    TW_TRY(setVersion(db, current, false), "reset failed migration %d: %w", dirty);
  }

  // Index of the first migration to apply: the one after current, or 0 when nothing is recorded.
  size_t next = 0;
  if (current) {
    auto at = indexOf(*source, *current);
    if (!at) {
      return Unexpected(
          Errorf("run migrations: %w", Error::New(Sprintf("no migration found for version %d", *current))));
    }
    next = *at + 1;
  }
  size_t applied = 0;
  for (size_t i = next; i < source->size(); ++i) {
    const Migration& m = (*source)[i];
    // break rather than continue, so nothing past stopAfter runs.
    if (options.stopAfter && m.version > *options.stopAfter) break;
    // Marked dirty before running, so a failure or crash leaves the version dirty and the next run
    // resets and retries it.
    TW_TRY(setVersion(db, m.version, true), "run migrations: %w");
    // Each script runs in its own transaction, so a failing migration leaves none of its changes
    // behind.
    auto r = db.Transaction([&](Tx& tx) { return tx.ExecScript(m.up); });
    if (!r) {
      return Unexpected(Errorf("run migrations: migration %d (%s): %w", m.version, m.name, r.error()));
    }
    TW_TRY(setVersion(db, m.version, false), "run migrations: %w");
    ++applied;
  }
  // Foreign keys are off while migrating, so dangling references are looked for once, after the
  // last migration, and only if something ran.
  if (applied > 0) TW_TRY(checkForeignKeys(db));
  // true when the table held no version at the start.
  return !*recorded;
}

}  // namespace

// Keeps files named <digits>_<name>.up.sql, e.g. "000001_init.up.sql" gives version 1 and name
// "init". Down scripts and other names are skipped silently, two files with one version are an
// error, and the result is sorted by version.
Result<std::vector<Migration>> ParseMigrations(std::span<const SourceFile> files) {
  std::vector<Migration> out;
  for (const SourceFile& f : files) {
    std::string_view name = f.name;
    size_t us = name.find('_');
    // A leading underscore leaves no digits for a version.
    if (us == std::string_view::npos || us == 0) continue;
    uint64_t version = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + us, version);
    // Every character before the underscore must be part of the number.
    if (ec != std::errc() || end != name.data() + us) continue;
    std::string_view rest = name.substr(us + 1);
    if (rest.ends_with(".down.sql")) continue;
    if (!rest.ends_with(".up.sql")) continue;
    rest.remove_suffix(std::string_view(".up.sql").size());
    // "2_.up.sql" has no name and is skipped.
    if (rest.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Migration& m) { return m.version == version; })) {
      return Unexpected(Errorf("duplicate migration file: %s", name));
    }
    out.push_back(Migration{version, std::string(rest), std::string(f.content)});
  }
  std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return out;
}

// Wraps the embedded files as SourceFiles and parses them like any other source.
Result<std::vector<Migration>> EmbeddedMigrations() {
  std::vector<SourceFile> files;
  for (const auto& f : internal::EmbeddedSQL()) files.push_back({f.name, f.content});
  return ParseMigrations(files);
}

Result<> Migrate(Database& db, const MigrateOptions& options) {
  std::optional<std::string> mainFile;
  // Rows of database_list hold the schema name in column 1 and its file in column 2; the file is
  // empty for an in-memory database.
  auto listed = db.Each("PRAGMA database_list", [&](const Row& r) -> Result<> {
    if (r.String(1) == "main") mainFile = r.String(2);
    return Ok();
  });
  if (!listed) return Unexpected(Errorf("read sqlite database list: %w", listed.error()));

  bool created = false;
  if (!mainFile || mainFile->empty()) {
    // In memory the pool has its one connection, which holds the database: migrate on it,
    // with foreign keys off for the while.
    TW_TRY(db.ExecScript("PRAGMA foreign_keys = OFF"));
    auto migrated = runMigrations(db, options);
    // Foreign keys are switched back on even when the migration failed; the migration's own error
    // is then reported first.
    auto restored = db.ExecScript("PRAGMA foreign_keys = ON");
    TW_TRY(migrated);
    TW_TRY(restored);
    created = *migrated;
  } else {
    // A separate connection is opened so foreign keys can be off for the migration without
    // touching the pool's connections.
    internal::OpenSpec spec;
    spec.filename = *mainFile;
    spec.foreignKeys = false;
    spec.maxConnections = 1;
    auto conn = OpenAccess::Open(spec);
    if (!conn) return Unexpected(Errorf("open sqlite database for migration: %w", conn.error()));
    TW_ASSIGN_OR_RETURN(created, runMigrations(**conn, options));
  }
  // The index check runs on the pool, after the migration connection is done.
  if (options.rebuildSearchIndex) {
    TW_ASSIGN_OR_RETURN(SearchIndexCheck index, EnsureSearchIndex(db));
    // A new database is stamped at its first start; that is no news.
    if (index.rebuilt && !created) log::Printf("db: search index rebuilt: %s", index.reason);
  }
  return Ok();
}

namespace {

// Resources drawn at random whose own text must find them in the index.
constexpr int kSearchIndexProbes = 8;
// Characters of a probe's text: long enough to cover several trigrams at their positions.
constexpr int kProbeLength = 24;

// Pairs the schema version with the SQLite library version, so a change of either makes an old
// stamp differ.
Result<std::string> expectedStamp(Executor& ex) {
  auto row = ex.QueryRow("SELECT (SELECT version FROM schema_migrations LIMIT 1), sqlite_version()");
  if (!row) return Unexpected(row.error());
  return Sprintf("schema %d, sqlite %s", row->Int(0), row->String(1));
}

// Empties the index, fills it again from resource_search_doc keyed by rid, and upserts the stamp,
// all inside the caller's transaction.
Result<> refill(Tx& tx) {
  // 'delete-all' empties a contentless index at once instead of row by row.
  TW_TRY(tx.Exec("INSERT INTO resources_search (resources_search) VALUES ('delete-all')"), "rebuild search index: %w");
  TW_TRY(tx.Exec("INSERT INTO resources_search (rowid, title, description, body, tags) "
                 "SELECT rid, title, description, body, tags FROM resource_search_doc"),
         "rebuild search index: %w");
  TW_ASSIGN_OR_RETURN(std::string stamp, expectedStamp(tx), "rebuild search index: %w");
  TW_TRY(tx.Exec("INSERT INTO server_settings (key, value) VALUES (?1, ?2) "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = now()",
                 kSearchIndexStampKey, stamp),
         "rebuild search index: %w");
  return Ok();
}

// Quotes the text as one FTS phrase and doubles embedded quotes, e.g. a"b becomes "a""b", so its
// characters are not read as query syntax.
std::string ftsPhrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Why the index cannot be taken as current; empty when it can. A query the index fails
// (damage SQLite notices) is a reason too, not an error.
Result<std::string> staleReason(Tx& tx) {
  // Each check below returns at the first reason found, cheapest first: stamp, counts, rowids,
  // then probes.
  TW_ASSIGN_OR_RETURN(std::string want, expectedStamp(tx));
  auto stamp = tx.QueryRow("SELECT value FROM server_settings WHERE key = ?1", kSearchIndexStampKey);
  if (!stamp && Is(stamp.error(), ErrNoRows)) return std::string("it carries no stamp");
  if (!stamp) return Unexpected(stamp.error());
  if (stamp->String(0) != want) return Sprintf("it was built under %s, this is %s", stamp->String(0), want);

  // A failing read of the index becomes a reason to rebuild instead of an error.
  auto counts = tx.QueryRow("SELECT (SELECT count(*) FROM resources), (SELECT count(*) FROM resources_search)");
  if (!counts) return Sprintf("it cannot be read: %s", counts.error().message());
  if (counts->Int(0) != counts->Int(1)) {
    return Sprintf("it holds %d rows for %d resources", counts->Int(1), counts->Int(0));
  }
  // Equal counts and no resource missing: the same set of rowids.
  auto missing = tx.QueryRow("SELECT count(*) FROM resources WHERE rowid NOT IN (SELECT rowid FROM resources_search)");
  if (!missing) return Sprintf("it cannot be read: %s", missing.error().message());
  if (missing->Int(0) > 0) return Sprintf("%d resources are missing from it", missing->Int(0));

  // The checks above read only the index's row list; these read its terms, and would see
  // rows renumbered under it.
  auto probes = tx.Query(
      "SELECT rid, CASE WHEN length(title) >= 3 THEN substr(title, 1, ?2)"
      " WHEN length(description) >= 3 THEN substr(description, 1, ?2)"
      " WHEN length(body) >= 3 THEN substr(body, 1, ?2)"
      " WHEN length(tags) >= 3 THEN substr(tags, 1, ?2) END"
      " FROM resource_search_doc WHERE rid IN (SELECT rowid FROM resources ORDER BY random() LIMIT ?1)",
      kSearchIndexProbes, kProbeLength);
  if (!probes) return Unexpected(probes.error());
  for (const Row& probe : *probes) {
    if (probe.IsNull(1)) continue;  // no text of three characters to look for
    // Matches the phrase only against that resource's own rowid, so finding it elsewhere does not
    // count.
    auto found = tx.QueryRow("SELECT count(*) FROM resources_search WHERE resources_search MATCH ?1 AND rowid = ?2",
                             ftsPhrase(probe.String(1)), probe.Int(0));
    if (!found) return Sprintf("it cannot be read: %s", found.error().message());
    if (found->Int(0) == 0) return Sprintf("resource row %d is not found by its own text", probe.Int(0));
  }
  // Empty means the index passed every check.
  return std::string();
}

}  // namespace

// Refills without checking, in a transaction of its own.
Result<> RebuildSearchIndex(Database& db) { return db.Transaction(refill); }

Result<SearchIndexCheck> EnsureSearchIndex(Database& db) {
  // The check and any refill share one transaction.
  return db.Transaction([](Tx& tx) -> Result<SearchIndexCheck> {
    TW_ASSIGN_OR_RETURN(std::string reason, staleReason(tx), "check search index: %w");
    // A default SearchIndexCheck reports that nothing was rebuilt.
    if (reason.empty()) return SearchIndexCheck{};
    TW_TRY(refill(tx));
    return SearchIndexCheck{true, std::move(reason)};
  });
}

// Runs quick_check on the index; every row other than "ok" is a problem.
Result<> CheckSearchIndexStructure(Database& db) {
  std::vector<std::string> problems;
  TW_TRY(db.Each("PRAGMA quick_check(resources_search)",
                 [&](const Row& r) -> Result<> {
                   if (r.String(0) != "ok") problems.push_back(r.String(0));
                   return Ok();
                 }),
         "check search index: %w");
  if (problems.empty()) return Ok();
  // Deleting the stamp makes the next EnsureSearchIndex find "no stamp" and refill.
  TW_TRY(db.Exec("DELETE FROM server_settings WHERE key = ?1", kSearchIndexStampKey), "check search index: %w");
  std::string list;
  // Problems are joined with "; " into one error message.
  for (const auto& p : problems) list += (list.empty() ? "" : "; ") + p;
  return Unexpected(Errorf("search index damaged: %s", list));
}

}  // namespace tw::db
