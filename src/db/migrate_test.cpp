/*
 * Tests ParseMigrations, Migrate and the search-index functions against real SQLite files in
 * temporary directories, plus one in-memory database. Some tests migrate only part of the way with
 * stopAfter, seed rows in that older schema and then migrate to the end to check how the data was
 * carried over. Others feed Migrate hand-written scripts through scripts() to exercise failure,
 * retry and foreign-key checking. The SearchIndex fixture damages the index through rawExec's
 * separate raw connection and checks that EnsureSearchIndex or CheckSearchIndexStructure notices
 * the damage and that a rebuild repairs it.
 */
#include "db/migrate.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "db/db.hpp"
#include "db/test_util.hpp"
#include "testing/temp_dir.hpp"

namespace tw::db {
namespace {

using testing::TempDir;
using testutil::Count;
using testutil::MustConnect;

// Mirrors the one row of schema_migrations; version stays empty when the table has no row yet.
struct Version {
  std::optional<int64_t> version;
  bool dirty = false;
};

// Throws instead of using ASSERT because gtest's ASSERT macros can only be used in functions
// returning void; the thrown exception fails the calling test.
Version recorded(Database& db) {
  Version v;
  // The table must hold at most one row, so a second row is reported as a broken record rather
  // than ignored.
  auto rows = db.Query("SELECT version, dirty FROM schema_migrations");
  if (!rows) throw std::runtime_error(rows.error().message());
  if (rows->size() > 1) throw std::runtime_error("more than one version row");
  if (!rows->empty()) {
    v.version = (*rows)[0].Int(0);
    v.dirty = (*rows)[0].Bool(1);
  }
  return v;
}

// Options that run the given scripts instead of the embedded ones.
MigrateOptions scripts(const std::vector<Migration>& source) {
  MigrateOptions opts;
  opts.source = &source;
  // The hand-written scripts create none of the tables EnsureSearchIndex reads, so the index step
  // is turned off.
  opts.rebuildSearchIndex = false;
  return opts;
}

// Writes behind the pool's back with foreign keys off, as an older or broken node might
// have left the file.
void rawExec(const std::string& path, const std::string& sql) {
  // ASSERT here leaves only rawExec, not the calling test, so a failed write lets the test go on
  // and fail at a later check.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases the buffer, since it is printed only after
  // the handle is closed.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Both checks read the whole file: no row may break a foreign key, and integrity_check must return
// the single row "ok".
void expectClean(Database& db) {
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  auto ok = db.QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->String(0), "ok");
}

// Version 5 is absent from the embedded set, so the versions need not be contiguous; the first and
// last names pin the ends of the list.
TEST(Migrations, EmbeddedScriptsAreVersionsOneToTwentyOneWithoutFive) {
  auto source = EmbeddedMigrations();
  ASSERT_TRUE(source) << source.error().message();
  std::vector<uint64_t> got;
  for (const auto& m : *source) got.push_back(m.version);
  std::vector<uint64_t> want;
  for (uint64_t v = 1; v <= 21; ++v) {
    if (v != 5) want.push_back(v);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(source->front().name, "init");
  EXPECT_EQ(source->back().name, "module_packages");
}

TEST(Migrations, ParseIgnoresOtherNamesAndRefusesDuplicates) {
  // Only 000002_b and 000001_a survive, sorted to versions 1 then 2; the down script, README.md,
  // "x_1" (no leading digits) and "000003_" (empty name) are all skipped.
  const SourceFile files[] = {
      {"000002_b.up.sql", "B"}, {"000001_a.up.sql", "A"}, {"000001_a.down.sql", "x"},
      {"README.md", "x"},       {"x_1.up.sql", "x"},      {"000003_.up.sql", "x"},
  };
  auto parsed = ParseMigrations(files);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].version, 1u);
  EXPECT_EQ((*parsed)[0].up, "A");
  EXPECT_EQ((*parsed)[1].name, "b");

  // "1" and "000001" parse to the same version 1, so leading zeros do not make them distinct; the
  // error names the second file seen.
  const SourceFile dup[] = {{"1_a.up.sql", "A"}, {"000001_b.up.sql", "B"}};
  auto refused = ParseMigrations(dup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "duplicate migration file: 000001_b.up.sql");
}

// A fresh file runs every embedded script and ends at 21, clean, with only the seed rows the
// scripts insert.
TEST(Migrate, NewDatabaseEndsAtTwentyOneWithTheSeedRows) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  auto r = Migrate(*db);
  ASSERT_TRUE(r) << r.error().message();
  Version v = recorded(*db);
  EXPECT_EQ(v.version, 21);
  EXPECT_FALSE(v.dirty);
  expectClean(*db);

  struct Expect {
    const char* sql;
    int64_t want;
  } counts[] = {
      {"SELECT count(*) FROM templates", 11},
      {"SELECT count(*) FROM templates WHERE enabled AND icon_resource_id IS NULL", 11},
      {"SELECT count(*) FROM templates WHERE allows_attachments", 2},
      {"SELECT count(*) FROM template_fields", 28},
      {"SELECT count(*) FROM template_fields WHERE required", 5},
      {"SELECT count(*) FROM nav_items WHERE kind = 'group'", 3},
      {"SELECT count(*) FROM nav_items WHERE kind = 'link' AND tag_mode = 'any'", 5},
      {"SELECT count(*) FROM nav_item_groups", 5},
      {"SELECT count(*) FROM password_vaults WHERE is_default AND name = '默认'"
       " AND description = '未指定分组的密码字段使用这个密钥库' AND deleted_at IS NULL",
       1},
      {"SELECT count(*) FROM spaces", 1},
      {"SELECT count(*) FROM spaces WHERE id = 'local' AND name = '本机' AND kind = 'local'"
       " AND is_default = 1 AND uses_machine_key = 1 AND sort_order = 0 AND server_url = ''"
       " AND username = '' AND device_id = '' AND device_name = '' AND password = ''",
       1},
      {"SELECT count(*) FROM resources_search", 0},
  };
  // Each count is checked on its own, with the query in the failure message so a mismatch shows
  // which seed is off.
  for (const auto& c : counts) EXPECT_EQ(Count(*db, c.sql), c.want) << c.sql;
  // Tables that hold user data must start empty on a new node.
  for (const char* table :
       {"users", "resources", "tags", "attachments", "api_keys", "conversations", "user_modules", "module_packages"}) {
    EXPECT_EQ(Count(*db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }

  // Built-in templates, in id order, and the fields of two of them.
  auto templates = db->Query("SELECT id, name, description, icon FROM templates ORDER BY id");
  ASSERT_TRUE(templates);
  const char* names[] = {"书签",  "IT 资产", "文件",     "Markdown", "MCP",    "RAG",
                         "Skill", "Agent",   "代码片段", "登录",     "3D 模型"};
  ASSERT_EQ(templates->size(), 11u);
  // The id ends in twelve digits: for i = 0 the code adds "0" then "1", giving ...000000000001;
  // for i = 9 it adds nothing then "10", giving ...000000000010.
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ((*templates)[i].String(0),
              Sprintf("00000000-0000-4000-9000-0000000000%s", i < 9 ? "0" : "") + std::to_string(i + 1));
    EXPECT_EQ((*templates)[i].String(1), names[i]);
  }
  EXPECT_EQ((*templates)[1].String(3), "\U0001F5A5\uFE0F");
  EXPECT_EQ((*templates)[10].String(2), "STL / OBJ / GLB / 3MF 模型文件，附预览图");

  // Each field is flattened into one string of key, label, type, options JSON, required as 0 or 1,
  // and sort order, for templates 5 and 10 in sort order.
  auto fields = db->Query(
      "SELECT f.key || ' ' || f.label || ' ' || f.field_type || ' ' || f.options || ' ' ||"
      " f.required || ' ' || f.sort_order FROM template_fields f"
      " WHERE f.template_id IN ('00000000-0000-4000-9000-000000000005',"
      " '00000000-0000-4000-9000-000000000010') ORDER BY f.template_id, f.sort_order");
  ASSERT_TRUE(fields);
  std::vector<std::string> got;
  for (const auto& f : *fields) got.push_back(f.String(0));
  EXPECT_EQ(got, (std::vector<std::string>{"transport 连接方式 select [\"stdio\", \"http\", \"sse\"] 0 0",
                                           "endpoint 地址 / 启动命令 text [] 0 1", "notes 备注 textarea [] 0 2",
                                           "url 网址 url [] 0 0", "username 用户名 text [] 0 1",
                                           "password 密码 password [] 1 2", "notes 备注 textarea [] 0 3"}));

  // Five links are expected, matching the five nav_item_groups rows; row 3 by id is checked in
  // detail.
  auto links = db->Query(
      "SELECT n.label, n.template_id, n.color, n.sort_order, g.group_id, g.sort_order"
      " FROM nav_items n JOIN nav_item_groups g ON g.nav_item_id = n.id ORDER BY n.id");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 5u);
  EXPECT_EQ((*links)[3].String(0), "Skill");
  EXPECT_EQ((*links)[3].String(1), "00000000-0000-4000-9000-000000000007");
  EXPECT_EQ((*links)[3].String(2), "#f59e0b");
  EXPECT_EQ((*links)[3].String(4), "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ((*links)[3].Int(5), 2);
}

TEST(Migrate, UpToDateDatabaseAppliesNothingButRepairsTheIndex) {
  TempDir dir;
  const std::string path = (dir / "node.db").string();
  auto db = MustConnect(path);
  ASSERT_TRUE(Migrate(*db));
  // Written through the pool, so the triggers index the resource straight away.
  ASSERT_TRUE(
      db->ExecScript("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann');"
                     "INSERT INTO resources (title, template_id, owner_id, description)"
                     " VALUES ('Router manual', '00000000-0000-4000-9000-000000000003', 'u', 'firmware notes');"));
  // An index that lost its rows, and a reference no migration will ever check: the next
  // start refills the former and, applying nothing, does not look at the latter.
  rawExec(path,
          "INSERT INTO resource_tags (resource_id, tag_id) SELECT id, 'no-such-tag' FROM resources;"
          "INSERT INTO resources_search (resources_search) VALUES ('delete-all');");
  // Confirms the raw delete-all really emptied the index before Migrate runs.
  ASSERT_EQ(Count(*db, "SELECT count(*) FROM resources_search WHERE resources_search MATCH 'firmware'"), 0);
  // Default options, so the index step runs; nothing is applied, so the foreign-key check is
  // skipped and the dangling tag row does not stop the start.
  auto r = Migrate(*db);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(recorded(*db).version, 21);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM resources_search WHERE resources_search MATCH 'firmware'"), 1);
}

// Three resources, "b" tagged, in a migrated database whose index is stamped.
class SearchIndex : public ::testing::Test {
 protected:
  // Runs with default options, so the index is built and stamped; the resources get rowids 1, 2
  // and 3 in insert order, and the damage cases below rely on those numbers.
  void SetUp() override {
    ASSERT_TRUE(Migrate(*db_));
    ASSERT_TRUE(
        db_->ExecScript("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann');"
                        "INSERT INTO tags (id, name) VALUES ('t', 'datacenter');"
                        "INSERT INTO resources (id, title, template_id, owner_id, description) VALUES"
                        " ('a', 'Router manual', '00000000-0000-4000-9000-000000000003', 'u', 'firmware notes'),"
                        " ('b', 'Core switch', '00000000-0000-4000-9000-000000000003', 'u', 'rack two'),"
                        " ('c', 'Printer', '00000000-0000-4000-9000-000000000003', 'u', 'third floor');"
                        "INSERT INTO resource_tags (resource_id, tag_id) VALUES ('b', 't');"));
  }
  // Maps the index's rowids back to resource ids and sorts them; it throws for the same reason as
  // recorded().
  std::vector<std::string> found(const std::string& term) {
    std::vector<std::string> out;
    auto rows = db_->Query(
        "SELECT id FROM resources WHERE rowid IN"
        " (SELECT rowid FROM resources_search WHERE resources_search MATCH ?1) ORDER BY id",
        term);
    if (!rows) throw std::runtime_error(rows.error().message());
    for (const Row& r : *rows) out.push_back(r.String(0));
    return out;
  }
  SearchIndexCheck ensure() {
    auto r = EnsureSearchIndex(*db_);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }
  // "datacenter" is only b's tag name, so that probe shows the tags column is indexed.
  void expectEveryResourceFound() {
    EXPECT_EQ(found("router"), std::vector<std::string>{"a"});
    EXPECT_EQ(found("switch"), std::vector<std::string>{"b"});
    EXPECT_EQ(found("datacenter"), std::vector<std::string>{"b"});
    EXPECT_EQ(found("floor"), std::vector<std::string>{"c"});
  }

  // Members are built in declaration order, so the directory exists before path_ and db_; they are
  // destroyed in reverse, closing the database before the directory is removed.
  TempDir dir_;
  std::string path_ = (dir_ / "node.db").string();
  std::unique_ptr<Database> db_ = MustConnect(path_);
};

// Edits made through the pool change titles, move a tag, delete and insert resources; the triggers
// keep the index current, so no rebuild is needed.
TEST_F(SearchIndex, KeptWhileTheTriggersKeepItCurrent) {
  EXPECT_FALSE(ensure().rebuilt);
  ASSERT_TRUE(
      db_->ExecScript("UPDATE resources SET title = 'Edge router' WHERE id = 'a';"
                      "DELETE FROM resource_tags WHERE resource_id = 'b';"
                      "INSERT INTO resource_tags (resource_id, tag_id) VALUES ('c', 't');"
                      "DELETE FROM resources WHERE id = 'b';"
                      "INSERT INTO resources (id, title, template_id, owner_id) VALUES"
                      " ('d', 'Scanner', '00000000-0000-4000-9000-000000000003', 'u');"));
  EXPECT_FALSE(ensure().rebuilt);
  EXPECT_EQ(found("edge router"), std::vector<std::string>{"a"});
  EXPECT_EQ(found("datacenter"), std::vector<std::string>{"c"});
  EXPECT_EQ(found("scanner"), std::vector<std::string>{"d"});
  EXPECT_EQ(found("switch"), std::vector<std::string>{});
}

// Each case damages the index, or the stamp, behind the triggers' back, and also drops
// b's tag from its indexed text, which no check sees: only a rebuild brings it back.
TEST_F(SearchIndex, RebuiltWhenItCannotBeShownCurrent) {
  // Rowid traces: "renumbered" moves 1,2,3 to 11,12,13, which no longer match the index; "swapped"
  // moves them to 11,12,13 and then 14 - rowid, giving a=3, b=2, c=1. The set of rowids and the
  // row count are unchanged, so only the text probes catch it.
  struct Case {
    const char* name;
    const char* damage;
    const char* reason;
  } cases[] = {
      {"emptied", "INSERT INTO resources_search (resources_search) VALUES ('delete-all')",
       "it holds 0 rows for 3 resources"},
      {"a row lost", "DELETE FROM resources_search WHERE rowid = 1", "it holds 2 rows for 3 resources"},
      {"a row of no resource",
       "INSERT INTO resources_search (rowid, title, description, body, tags) VALUES (99, 'ghost', '', '', '')",
       "it holds 4 rows for 3 resources"},
      {"rows renumbered", "UPDATE resources SET rowid = rowid + 10", "3 resources are missing from it"},
      // The same rowids, a and c swapped: only the probes see it.
      {"rows swapped", "UPDATE resources SET rowid = rowid + 10; UPDATE resources SET rowid = 14 - rowid",
       "is not found by its own text"},
      {"terms lost", "DELETE FROM resources_search_data WHERE id > 10", "it cannot be read"},
      {"no stamp", "DELETE FROM server_settings WHERE key = 'search_index'", "it carries no stamp"},
      {"migrated since",
       "UPDATE server_settings SET value = 'schema 20, sqlite ' || sqlite_version() WHERE key = 'search_index'",
       "it was built under schema 20, sqlite "},
      {"another SQLite", "UPDATE server_settings SET value = 'schema 21, sqlite 3.0.0' WHERE key = 'search_index'",
       "it was built under schema 21, sqlite 3.0.0, this is schema 21, sqlite "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly rebuilt and stamped index, so only its own damage is
    // present.
    ASSERT_TRUE(RebuildSearchIndex(*db_));
    // Rowid 2 is b; its row is rewritten without the tag, which keeps the count and rowids right,
    // so finding "datacenter" later proves a real rebuild took place.
    rawExec(path_,
            "DELETE FROM resources_search WHERE rowid = 2;"
            "INSERT INTO resources_search (rowid, title, description, body, tags)"
            " VALUES (2, 'Core switch', 'rack two', '', '');");
    ASSERT_EQ(found("datacenter"), std::vector<std::string>{});
    rawExec(path_, c.damage);

    SearchIndexCheck check = ensure();
    EXPECT_TRUE(check.rebuilt);
    // Reasons are matched as substrings, because the stamp text includes the running SQLite
    // version.
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    expectEveryResourceFound();
    // The rebuild stamped the index, so an immediate second check finds it current.
    EXPECT_FALSE(ensure().rebuilt);
    // Put the rows back in order for the next case.
    ASSERT_TRUE(
        db_->ExecScript("UPDATE resources SET rowid = rowid + 10;"
                        "UPDATE resources SET rowid = CASE id WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 3 END"));
  }
}

TEST_F(SearchIndex, StructuralDamageIsRepairedAtTheNextCheck) {
  EXPECT_TRUE(CheckSearchIndexStructure(*db_));
  // Zeroing the index's data blocks keeps every row count and rowid, so only a full structural
  // read notices.
  rawExec(path_, "UPDATE resources_search_data SET block = zeroblob(length(block)) WHERE id > 10");
  auto damaged = CheckSearchIndexStructure(*db_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(),
            "search index damaged: malformed inverted index for FTS5 table main.resources_search");

  SearchIndexCheck check = ensure();
  EXPECT_TRUE(check.rebuilt);
  // The structure check removed the stamp, so the reason given is the missing stamp rather than
  // the damage itself.
  EXPECT_EQ(check.reason, "it carries no stamp");
  EXPECT_TRUE(CheckSearchIndexStructure(*db_));
  expectEveryResourceFound();
}

TEST(Migrate, InMemoryDatabase) {
  auto db = MustConnect(":memory:");
  EXPECT_EQ(db->MaxConnections(), 1);
  auto r = Migrate(*db);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(recorded(*db).version, 21);
  EXPECT_EQ(Count(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM templates"), 11);
}

// A node that was linked to a coordination server before spaces existed: version 8 turns
// the link into a linked space that takes over the resources, tombstones and flags.
TEST(Migrate, UpgradeFromVersionSevenWithALinkedCoordinator) {
  TempDir dir;
  const std::string path = (dir / "node.db").string();
  auto db = MustConnect(path);
  // Stops at version 7, before spaces exist, so the rows below are written in the old schema.
  MigrateOptions toSeven;
  toSeven.stopAfter = 7;
  toSeven.rebuildSearchIndex = false;
  ASSERT_TRUE(Migrate(*db, toSeven));
  ASSERT_EQ(recorded(*db).version, 7);
  ASSERT_TRUE(db->ExecScript(R"sql(
    INSERT INTO users (id, username, password_hash, display_name, role)
    VALUES ('u1', 'ann', 'h', 'Ann', 'admin'), ('u2', 'bob', 'h', 'Bob', 'user');
    INSERT INTO node_link (id, server_url, device_id, device_name)
    VALUES (1, 'https://coord.example', 'dev-1', 'laptop');
    INSERT INTO tags (id, name) VALUES ('t1', 'network');
    INSERT INTO resources (id, title, template_id, owner_id, description, type_data)
    VALUES ('r1', 'Core switch', '00000000-0000-4000-9000-000000000002', 'u1', 'rack 2',
            '{"host":"sw-core","port":8080,"secret":"hunter2"}'),
           ('r2', 'Docs', '00000000-0000-4000-9000-000000000004', 'u2', '', '{"content":"hello"}');
    INSERT INTO resource_tags (resource_id, tag_id) VALUES ('r1', 't1');
    INSERT INTO tombstones (resource_id, version_vector) VALUES ('gone-1', '{"a":3}');
    INSERT INTO conversations (id, contact_user_id, contact_username, owner_id)
    VALUES ('c1', 'remote-7', 'carol', 'u1');
    INSERT INTO messages (id, conversation_id, direction, body, resource_id, state, sent_at)
    VALUES ('m1', 'c1', 'out', 'see this', 'r1', 'sent', '2024-05-01T10:00:00Z');
    INSERT INTO resource_grants (contact_user_id, resource_id, message_id)
    VALUES ('remote-7', 'r1', 'm1');
    INSERT INTO password_vaults (id, name, description) VALUES ('v2', 'Work', 'team');
  )sql"));
  // Vaults are captured as text before the upgrade and compared column by column afterwards.
  auto vaultsBefore = db->Query(
      "SELECT id, name, description, is_default, created_at, updated_at"
      " FROM password_vaults ORDER BY id");
  ASSERT_TRUE(vaultsBefore);

  auto r = Migrate(*db);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(recorded(*db).version, 21);
  EXPECT_FALSE(recorded(*db).dirty);
  expectClean(*db);

  // Sorted by sort_order, so the local space, at 0, comes first; it loses the default and
  // machine-key flags to the linked space.
  auto spaces = db->Query(
      "SELECT id, name, kind, server_url, username, device_id, device_name,"
      " is_default, uses_machine_key, sort_order FROM spaces ORDER BY sort_order");
  ASSERT_TRUE(spaces);
  ASSERT_EQ(spaces->size(), 2u);
  const Row& local = (*spaces)[0];
  const Row& linked = (*spaces)[1];
  EXPECT_EQ(local.String(0), "local");
  EXPECT_EQ(local.Int(7), 0);
  EXPECT_EQ(local.Int(8), 0);
  // The linked space's id is "space-" followed by the device id, and its name is copied from the
  // server URL.
  EXPECT_EQ(linked.String(0), "space-dev-1");
  EXPECT_EQ(linked.String(1), "https://coord.example");
  EXPECT_EQ(linked.String(2), "linked");
  EXPECT_EQ(linked.String(3), "https://coord.example");
  EXPECT_EQ(linked.String(4), "");
  EXPECT_EQ(linked.String(5), "dev-1");
  EXPECT_EQ(linked.String(6), "laptop");
  EXPECT_EQ(linked.Int(7), 1);
  EXPECT_EQ(linked.Int(8), 1);
  EXPECT_EQ(linked.Int(9), 1);

  // The old link table is dropped once its contents have moved into spaces.
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'node_link'"), 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM resources WHERE space_id = 'space-dev-1'"), 2);
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM tombstones WHERE space_id = 'space-dev-1'"
                  " AND version_vector = '{\"a\":3}'"),
            1);
  // Version 9 carried the messaging rows over into the linked space.
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM conversations WHERE id = 'c1' AND space_id = 'space-dev-1'"
                  " AND contact_username = 'carol' AND owner_id = 'u1'"),
            1);
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM messages WHERE id = 'm1' AND conversation_id = 'c1'"
                  " AND body = 'see this' AND sent_at = '2024-05-01T10:00:00Z'"),
            1);
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM resource_grants WHERE space_id = 'space-dev-1'"
                  " AND message_id = 'm1'"),
            1);
  // Version 11 kept every vault as it was; the new column is empty.
  auto vaultsAfter = db->Query(
      "SELECT id, name, description, is_default, created_at, updated_at"
      " FROM password_vaults ORDER BY id");
  ASSERT_TRUE(vaultsAfter);
  ASSERT_EQ(vaultsAfter->size(), vaultsBefore->size());
  for (size_t i = 0; i < vaultsAfter->size(); ++i) {
    for (size_t c = 0; c < 6; ++c) {
      EXPECT_EQ((*vaultsAfter)[i].String(c), (*vaultsBefore)[i].String(c)) << i << "," << c;
    }
  }
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM password_vaults WHERE deleted_at IS NOT NULL"), 0);
  // Version 18 gave each existing user every module known then.
  EXPECT_EQ(Count(*db,
                  "SELECT count(*) FROM user_modules WHERE modules ="
                  " '[\"bookmarks\",\"passwords\",\"docs\",\"files\",\"snippets\",\"ai\",\"it\",\"custom\"]'"),
            2);
  // Version 16 indexed what was there: field values of plain fields and tag names only.
  auto match = [&](const char* q) {
    return Count(*db, Sprintf("SELECT count(*) FROM resources_search WHERE resources_search MATCH '%s'", q));
  };
  // Quoted as a phrase, because a hyphen cannot appear in a bare FTS5 term.
  EXPECT_EQ(match("\"sw-core\""), 1);
  // "808" matches the 8080 port value, so the index matches parts of a token, not only whole
  // tokens.
  EXPECT_EQ(match("808"), 1);
  EXPECT_EQ(match("network"), 1);
  // The value under "secret" is absent from the index even though it sits in the same type_data as
  // the indexed host.
  EXPECT_EQ(match("hunter2"), 0);
  EXPECT_EQ(match("hello"), 1);
}

// Versions 13 and 19 leave a user's own template of the built-in's name alone.
TEST(Migrate, BuiltInTemplatesYieldTheirNameToAUsersTemplate) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  MigrateOptions toTwelve;
  toTwelve.stopAfter = 12;
  toTwelve.rebuildSearchIndex = false;
  ASSERT_TRUE(Migrate(*db, toTwelve));
  // The user's templates take the names before versions 13 and 19 add the built-ins, so those
  // scripts must pick other names.
  ASSERT_TRUE(db->ExecScript("INSERT INTO templates (id, name) VALUES ('mine-1', '3D 模型'), ('mine-2', '登录');"));
  auto r = Migrate(*db);
  ASSERT_TRUE(r) << r.error().message();
  auto names = db->Query(
      "SELECT id, name FROM templates WHERE id IN ('mine-1', 'mine-2',"
      " '00000000-0000-4000-9000-000000000010', '00000000-0000-4000-9000-000000000011')"
      " ORDER BY id");
  ASSERT_TRUE(names);
  std::vector<std::string> got;
  for (const auto& row : *names) got.push_back(row.String(0) + "=" + row.String(1));
  // The built-ins take a suffixed name while the user's rows keep theirs unchanged.
  EXPECT_EQ(got, (std::vector<std::string>{"00000000-0000-4000-9000-000000000010=登录（内置）",
                                           "00000000-0000-4000-9000-000000000011=3D 模型（内置）", "mine-1=3D 模型",
                                           "mine-2=登录"}));
}

TEST(Migrate, FailedScriptLeavesNothingAndIsRetriedOnTheNextStart) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  // Versions 1 and 3 with no 2 between them; script 3 creates b and then fails on a missing table.
  std::vector<Migration> source = {
      {1, "one", "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (1);"},
      {3, "three", "CREATE TABLE b (x INTEGER); INSERT INTO b VALUES (1); INSERT INTO missing VALUES (1);"},
  };
  MigrateOptions opts = scripts(source);
  auto failed = Migrate(*db, opts);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("run migrations: migration 3 (three): no such table: missing"))
      << failed.error().message();
  // Version 3 is recorded as dirty, its table b is rolled back, and version 1's table a, applied
  // in its own transaction, stays.
  Version v = recorded(*db);
  EXPECT_EQ(v.version, 3);
  EXPECT_TRUE(v.dirty);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'b'"), 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM a"), 1);

  // Still broken: the same failure, and still dirty rather than skipped.
  ASSERT_FALSE(Migrate(*db, opts));
  EXPECT_TRUE(recorded(*db).dirty);

  // Once the script is corrected, the rerun applies only version 3; a still holds its single row,
  // so version 1 was not run twice.
  source[1].up = "CREATE TABLE b (x INTEGER); INSERT INTO b VALUES (1);";
  auto fixed = Migrate(*db, opts);
  ASSERT_TRUE(fixed) << fixed.error().message();
  v = recorded(*db);
  EXPECT_EQ(v.version, 3);
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM b"), 1);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM a"), 1);
}

TEST(Migrate, FailedFirstScriptResetsToNoVersion) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  std::vector<Migration> source = {{1, "one", "CREATE TABLE a (x INTEGER); SELECT nope();"}};
  MigrateOptions opts = scripts(source);
  // A failing first script also leaves version 1 recorded as dirty, and the next run applies
  // script 1 again instead of treating it as done.
  ASSERT_FALSE(Migrate(*db, opts));
  EXPECT_EQ(recorded(*db).version, 1);
  EXPECT_TRUE(recorded(*db).dirty);
  source[0].up = "CREATE TABLE a (x INTEGER);";
  ASSERT_TRUE(Migrate(*db, opts));
  EXPECT_EQ(recorded(*db).version, 1);
  EXPECT_FALSE(recorded(*db).dirty);
}

TEST(Migrate, VersionsItDoesNotKnow) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  std::vector<Migration> source = {{1, "one", "CREATE TABLE a (x INTEGER);"}};
  MigrateOptions opts = scripts(source);
  ASSERT_TRUE(Migrate(*db, opts));

  // A recorded version above every known script cannot be matched, so the clean case fails to find
  // 99 itself.
  ASSERT_TRUE(db->ExecScript("UPDATE schema_migrations SET version = 99"));
  auto newer = Migrate(*db, opts);
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().message(), "run migrations: no migration found for version 99");

  // When dirty, Migrate looks for the script to rerun and fails while searching for the version
  // before 99.
  ASSERT_TRUE(db->ExecScript("UPDATE schema_migrations SET dirty = 1"));
  auto dirty = Migrate(*db, opts);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().message(), "find migration before 99: no migration found for version 99");
}

TEST(Migrate, DanglingReferencesStopTheStart) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  // The recursive query inserts seven children, gone-1 to gone-7, with rowids 2 to 8, none of
  // which has a parent.
  std::vector<Migration> source = {
      {1, "parents",
       "CREATE TABLE parent (id TEXT PRIMARY KEY);"
       "CREATE TABLE child (p TEXT REFERENCES parent (id));"
       "INSERT INTO parent VALUES ('ok'); INSERT INTO child VALUES ('ok');"},
      {2, "orphans",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7)"
       " INSERT INTO child SELECT 'gone-' || i FROM n;"},
  };
  MigrateOptions opts = scripts(source);
  auto r = Migrate(*db, opts);
  ASSERT_FALSE(r);
  // The message lists the first five broken rows and counts the remaining two as "and 2 more".
  EXPECT_EQ(r.error().message(),
            "migrations left dangling references: child.rowid=2 -> parent, child.rowid=3 -> parent, "
            "child.rowid=4 -> parent, child.rowid=5 -> parent, child.rowid=6 -> parent, and 2 more");
  // The check does not undo what was applied.
  Version v = recorded(*db);
  // The check runs after both scripts were committed, so version 2 stays recorded clean and all
  // eight child rows remain.
  EXPECT_EQ(v.version, 2);
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM child"), 8);
}

}  // namespace
}  // namespace tw::db
