/*
 * Tests the db layer against real SQLite databases, either ":memory:" or a file in a fresh TempDir
 * opened through MustConnect. The tests cover how Connect resolves and rejects locations, the
 * settings and SQL functions every pooled connection gets, how parameters bind and rows Scan, and
 * how errors are classified. Transactions are checked on their success, error, exception and
 * failed-COMMIT paths, and under concurrent writers. The Interrupt tests share kLongScan and end
 * with ExpectConnectionRunsToCompletion, so each shows that a cancelled or expired Context stops a
 * statement without leaving the connection unusable.
 */
#include "db/db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/context.hpp"
#include "base/uuid.hpp"
#include "db/test_util.hpp"
#include "testing/temp_dir.hpp"

namespace tw::db {
namespace {

using testing::TempDir;
using testutil::MustConnect;

// Switches the process-wide working directory for its lifetime and switches back in the
// destructor, so relative locations resolve inside the temp dir and later tests are unaffected.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() { std::filesystem::current_path(old_); }

 private:
  // Working directory at construction, restored on destruction.
  std::filesystem::path old_;
};

TEST(Connect, PrefixesAndRelativePathsOpenTheSameFile) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  const std::string want = (dir.path() / "data" / "sub" / "node.db").string();
  for (const char* location :
       {"sqlite://data/sub/node.db", "sqlite:data/sub/node.db", "data/sub/node.db", "data/./sub/../sub/node.db"}) {
    SCOPED_TRACE(location);
    // Each iteration opens a new Database, and the table is created only by the first one.
    auto db = MustConnect(location);
    EXPECT_EQ(db->Location(), want);
    ASSERT_TRUE(db->Exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)"));
    ASSERT_TRUE(db->Exec("INSERT INTO t (x) VALUES (1)"));
  }
  auto db = MustConnect(want);
  auto row = db->QueryRow("SELECT count(*) FROM t");
  ASSERT_TRUE(row) << row.error().message();
  // One row per spelling, so 4 rows prove that all four locations reached one file rather than
  // four.
  EXPECT_EQ(row->Int(0), 4);
  // The umask can only be read by setting it, so it is set to 0 and the returned old mask is put
  // straight back.
  mode_t mask = umask(0);
  umask(mask);
  // The created directories must get 0755 less the umask, e.g. 0755 with a umask of 022.
  EXPECT_EQ(std::filesystem::status(dir.path() / "data").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755 & ~mask));
}

TEST(Connect, EmptyLocationsFail) {
  // All three forms leave nothing after the prefix, so they must all fail with the same message.
  for (const char* location : {"", "sqlite://", "sqlite:"}) {
    auto db = Connect(location);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "sqlite database path is empty");
  }
}

// A text file, an 8192-byte binary file and a directory must each be refused, with the path in the
// error, their contents unchanged and no "-wal" file left beside them.
TEST(Connect, RefusesWhatIsNotADatabaseAndLeavesItAlone) {
  TempDir dir;
  const std::string text = "not a database, only some notes\n";
  const std::string big(8192, 'x');
  testing::WriteFile(dir / "notes.txt", text);
  testing::WriteFile(dir / "big.bin", big);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path, content;
  } cases[] = {
      {(dir / "notes.txt").string(), text}, {(dir / "big.bin").string(), big}, {(dir / "folder").string(), ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto db = Connect(c.path);
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().message().starts_with("open sqlite database at " + c.path + ": ")) << db.error().message();
    // The directory case has no content to compare.
    if (!c.content.empty()) {
      EXPECT_EQ(testing::ReadFile(c.path), c.content);
    }
    EXPECT_FALSE(std::filesystem::exists(c.path + "-wal"));
  }
}

// "file" is a regular file, so making "file/sub" fails and the error must come from the
// directory-creation step, not from SQLite.
TEST(Connect, FolderThatCannotBeCreated) {
  TempDir dir;
  testing::WriteFile(dir / "file", "x");
  auto db = Connect((dir / "file" / "sub" / "node.db").string());
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message().starts_with("create database directory: mkdir ")) << db.error().message();
}

// Each nested Each borrows another connection while the outer ones are still held, so the
// settings are seen on every connection of the pool.
TEST(Database, EveryConnectionHasTheSettings) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  // File databases get a pool of four connections.
  EXPECT_EQ(db->MaxConnections(), 4);
  int depth = 0;
  // Each level runs Each and recurses from inside its row callback, so at depth 4 four connections
  // are held at once and every one has run the query.
  std::function<Result<>()> level = [&]() -> Result<> {
    // Stops at the pool size so the recursion never asks for a fifth connection.
    if (depth == 4) return Ok();
    return db->Each(
        "SELECT (SELECT * FROM pragma_foreign_keys), (SELECT * FROM pragma_journal_mode),"
        " (SELECT * FROM pragma_busy_timeout), gen_random_uuid(), now()",
        [&](const Row& r) -> Result<> {
          ++depth;
          EXPECT_EQ(r.Int(0), 1) << depth;
          EXPECT_EQ(r.String(1), "wal") << depth;
          EXPECT_EQ(r.Int(2), 5000) << depth;
          return level();
        });
  };
  ASSERT_TRUE(level());
  EXPECT_EQ(depth, 4);
}

TEST(Database, SQLFunctions) {
  auto db = MustConnect(":memory:");
  auto row = db->QueryRow("SELECT gen_random_uuid(), gen_random_uuid(), now()");
  ASSERT_TRUE(row);
  std::string a = row->String(0), b = row->String(1), now = row->String(2);
  EXPECT_NE(a, b);
  // Lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  // UTC timestamp whose optional fraction has 1 to 9 digits and never ends in 0.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)"))) << now;
  auto t = ParseTime(now);
  ASSERT_TRUE(t);
  // The parsed time must lie within 5 seconds of Now(), in either direction.
  EXPECT_LT(std::chrono::abs(*t - Now()), std::chrono::seconds(5));
}

TEST(Database, ParametersByNumberAndName) {
  auto db = MustConnect(":memory:");
  ASSERT_TRUE(db->Exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d BLOB, e DATETIME, f BOOLEAN, g TEXT)"));
  const Time when = *ParseTime("2025-01-31T08:15:02.5Z");
  std::optional<std::string> none;
  std::optional<int64_t> seven = 7;
  const std::string blob("\0\x01\xff", 3);
  // $2 before $1, a repeated parameter, and an rvalue string kept by the argument itself.
  auto r = db->Exec("INSERT INTO t (b, a, c, d, e, f, g) VALUES ($2, $1 || $1, ?3, ?4, ?5, ?6, ?7)", std::string("ab"),
                    seven, 2.5, Blob{blob}, when, true, none);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rowsAffected, 1);

  auto row =
      db->QueryRow("SELECT a, b, c, d, e, f, g FROM t WHERE a = :a AND b = @b", Named(":a", "abab"), Named("b", 7));
  ASSERT_TRUE(row) << row.error().message();
  std::string a;
  int64_t b = 0;
  double c = 0;
  Bytes d;
  Time e;
  bool f = false;
  // g starts engaged, so the later EXPECT_FALSE proves that Scan resets it on NULL.
  std::optional<std::string> g = "set";
  ASSERT_TRUE(row->Scan(a, b, c, d, e, f, g));
  EXPECT_EQ(a, "abab");
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 2.5);
  EXPECT_EQ(d.data, blob);
  EXPECT_EQ(e, when);
  EXPECT_TRUE(f);
  EXPECT_FALSE(g);
  // The DATETIME column comes back as a time; the same text in a TEXT column stays text.
  EXPECT_EQ(std::get<Time>(row->Get(4)), when);
  auto text = db->QueryRow("SELECT e, CAST(e AS TEXT) FROM t");
  ASSERT_TRUE(text);
  // The stored time reads back with its fraction trimmed to ".5".
  EXPECT_EQ(text->String(0), "2025-01-31T08:15:02.5Z");
  EXPECT_TRUE(std::holds_alternative<std::string>(text->Get(1)));

  // Dynamic argument lists, as filters assembled at run time use them.
  Args args;
  args.emplace_back(std::string("abab"));
  args.emplace_back(int64_t{7});
  auto rows = db->QueryArgs("SELECT b FROM t WHERE a = ?1 AND b = ?2", args);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
}

TEST(Database, MisuseIsReported) {
  auto db = MustConnect(":memory:");
  ASSERT_TRUE(db->Exec("CREATE TABLE t (a TEXT)"));
  struct Case {
    const char* name;
    Result<ExecResult> got;
  } cases[] = {
      {"too few", db->Exec("INSERT INTO t (a) VALUES (?1)")},
      {"too many", db->Exec("INSERT INTO t (a) VALUES (?1)", 1, 2)},
      {"missing name", db->Exec("INSERT INTO t (a) VALUES (:a)", Named(":b", 1))},
      {"two statements", db->Exec("INSERT INTO t (a) VALUES (1); DELETE FROM t")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_TRUE(Is(c.got.error(), ErrUsage)) << c.got.error().message();
  }
  // A trailing comment is not a second statement.
  EXPECT_TRUE(db->Exec("INSERT INTO t (a) VALUES (1); -- done"));

  auto row = db->QueryRow("SELECT NULL, 'x'");
  ASSERT_TRUE(row);
  std::string s;
  std::optional<std::string> opt;
  // NULL cannot go into a plain std::string; the error names column 0 and its name, which is the
  // expression text "NULL".
  auto nullIntoString = row->Scan(s, opt);
  ASSERT_FALSE(nullIntoString);
  EXPECT_EQ(nullIntoString.error().message(),
            "sql: Scan error on column index 0, name \"NULL\": converting NULL to string is unsupported");
  // One target for a two-column row is refused.
  EXPECT_FALSE(row->Scan(opt));
  auto none = db->QueryRow("SELECT a FROM t WHERE a = 'nothing'");
  // QueryRow on an empty result fails with ErrNoRows rather than returning an empty row.
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoRows));
}

TEST(Database, ScanConvertsOnlyWhatReadsBackTheSame) {
  auto db = MustConnect(":memory:");
  // True only when both the query and the Scan succeed, so any failure counts as "not converted".
  auto scan = [&](const char* expr, auto& out) -> bool {
    auto row = db->QueryRow(std::string("SELECT ") + expr);
    return row && row->Scan(out).has_value();
  };
  int64_t i = 0;
  double d = 0;
  int small = 0;
  struct Case {
    const char* name;
    bool got, want;
  } cases[] = {
      {"int", scan("12", i), true},
      {"int text", scan("'12'", i), true},
      {"whole real", scan("3.0", i), true},
      {"fraction", scan("2.5", i), false},
      {"real text", scan("'2.5'", d), true},
      {"junk text", scan("'x1'", d), false},
      {"int range", scan("99999999999", small), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Database, ConstraintViolationsAreClassified) {
  auto db = MustConnect(":memory:");
  // p holds ('a', 'x'), a row of c references 'a', and the trigger aborts any insert of id 'z'.
  ASSERT_TRUE(db->ExecScript(
      "CREATE TABLE p (id TEXT PRIMARY KEY, name TEXT UNIQUE);"
      "CREATE TABLE c (id INTEGER PRIMARY KEY, p TEXT NOT NULL REFERENCES p (id) ON DELETE RESTRICT);"
      "INSERT INTO p VALUES ('a', 'x'); INSERT INTO c (p) VALUES ('a');"
      "CREATE TRIGGER no_z BEFORE INSERT ON p WHEN new.id = 'z' BEGIN SELECT RAISE(ABORT, 'no z'); END;"));
  auto dupPK = db->Exec("INSERT INTO p VALUES ('a', 'y')");
  auto dupUnique = db->Exec("INSERT INTO p VALUES ('b', 'x')");
  auto restrict = db->Exec("DELETE FROM p WHERE id = 'a'");
  auto dangling = db->Exec("INSERT INTO c (p) VALUES ('zz')");
  auto notNull = db->Exec("INSERT INTO c (p) VALUES (NULL)");
  auto raised = db->Exec("INSERT INTO p VALUES ('z', 'z')");
  for (auto* r : {&dupPK, &dupUnique}) {
    ASSERT_FALSE(*r);
    // Classification must see through an error wrapped with %w.
    EXPECT_TRUE(IsUniqueViolation(Errorf("users: create: %w", r->error())));
    EXPECT_FALSE(IsForeignKeyViolation(r->error()));
  }
  // Unique violations carry SQLite's message and its extended result code.
  EXPECT_EQ(dupUnique.error().message(), "UNIQUE constraint failed: p.name (2067)");
  // Deleting a referenced parent and inserting an orphan child are both foreign key violations.
  for (auto* r : {& restrict, &dangling}) {
    ASSERT_FALSE(*r);
    EXPECT_TRUE(IsForeignKeyViolation(r->error())) << r->error().message();
    EXPECT_FALSE(IsUniqueViolation(r->error()));
  }
  // NOT NULL and RAISE(ABORT) are constraint errors that belong to neither narrower class.
  for (auto* r : {&notNull, &raised}) {
    ASSERT_FALSE(*r);
    EXPECT_TRUE(Is(r->error(), ErrConstraint)) << r->error().message();
    EXPECT_FALSE(IsUniqueViolation(r->error()) || IsForeignKeyViolation(r->error()));
  }
}

TEST(Transaction, CommitsOrRollsBackOnEveryPath) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  ASSERT_TRUE(
      db->ExecScript("CREATE TABLE p (id TEXT PRIMARY KEY);"
                     "CREATE TABLE c (p TEXT REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED);"
                     "CREATE TABLE t (x INTEGER);"));
  // Reads the committed row count outside any transaction.
  auto count = [&] { return db->QueryRow("SELECT count(*) FROM t")->Int(0); };

  auto committed = db->Transaction([](Tx& tx) -> Result<int64_t> {
    TW_TRY(tx.Exec("INSERT INTO t (x) VALUES (1)"));
    TW_ASSIGN_OR_RETURN(Row r, tx.QueryRow("SELECT count(*) FROM t"));
    // The value returned from the callback becomes the Transaction result, and it sees the
    // callback's own uncommitted insert.
    return r.Int(0);
  });
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, 1);

  static const Sentinel kStop{"stop"};
  auto failed = db->Transaction([](Tx& tx) -> Result<> {
    TW_TRY(tx.Exec("INSERT INTO t (x) VALUES (2)"));
    // An error returned from the callback rolls back the insert of 2 and reaches the caller
    // unchanged.
    return Unexpected(kStop);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), kStop));

  // A thrown exception escapes Transaction, and the insert of 3 is rolled back.
  EXPECT_THROW((void)db->Transaction([](Tx& tx) -> Result<> {
    (void)tx.Exec("INSERT INTO t (x) VALUES (3)");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);

  // The deferred key is checked at COMMIT, which fails and must not leave the
  // transaction open on the pooled connection.
  auto commitFails = db->Transaction([](Tx& tx) -> Result<> {
    TW_TRY(tx.Exec("INSERT INTO t (x) VALUES (4)"));
    TW_TRY(tx.Exec("INSERT INTO c (p) VALUES ('missing')"));
    return Ok();
  });
  ASSERT_FALSE(commitFails);
  EXPECT_TRUE(IsForeignKeyViolation(commitFails.error())) << commitFails.error().message();

  // Only the first insert survives: rows 2, 3 and 4 were all rolled back.
  EXPECT_EQ(count(), 1);
  // Every connection is usable for a new transaction afterwards.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(db->Transaction([](Tx& tx) { return tx.ExecScript("INSERT INTO t (x) VALUES (5)"); }));
  }
  EXPECT_EQ(count(), 9);
}

// Read-modify-write from several threads: BEGIN IMMEDIATE takes the write lock first, so no
// update is lost and no transaction fails for a stale snapshot.
TEST(Transaction, ConcurrentWritersSerialise) {
  TempDir dir;
  auto db = MustConnect((dir / "node.db").string());
  ASSERT_TRUE(db->ExecScript("CREATE TABLE n (v INTEGER); INSERT INTO n VALUES (0);"));
  // 6 threads times 40 rounds, so the counter must end at 240.
  constexpr int kThreads = 6, kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = db->Transaction([](Tx& tx) -> Result<> {
          TW_ASSIGN_OR_RETURN(Row row, tx.QueryRow("SELECT v FROM n"));
          TW_TRY(tx.Exec("UPDATE n SET v = ?1", row.Int(0) + 1));
          return Ok();
        });
        if (!r) ++failures;
        // A plain read between transactions must not fail either while other threads write.
        auto read = db->QueryRow("SELECT v FROM n");
        if (!read) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db->QueryRow("SELECT v FROM n")->Int(0), kThreads * kRounds);
}

TEST(Transaction, SameStatementInsideItsOwnRowCallback) {
  auto db = MustConnect(":memory:");
  ASSERT_TRUE(db->ExecScript("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  auto r = db->Transaction([](Tx& tx) -> Result<int64_t> {
    int64_t sum = 0;
    // The inner Each runs the same SQL text while the outer statement is still stepping, so the
    // two must not share one prepared statement's state.
    TW_TRY(tx.Each(
        "SELECT x FROM t WHERE x >= ?1",
        [&](const Row& outer) -> Result<> {
          return tx.Each(
              "SELECT x FROM t WHERE x >= ?1",
              [&](const Row& inner) -> Result<> {
                sum += outer.Int(0) * inner.Int(0);
                return Ok();
              },
              outer.Int(0));
        },
        1));
    return sum;
  });
  ASSERT_TRUE(r) << r.error().message();
  // Each outer x is multiplied by every inner value at or above it: 6 + 10 + 9 = 25.
  EXPECT_EQ(*r, 1 * (1 + 2 + 3) + 2 * (2 + 3) + 3 * 3);
}

// Counts to 10^8 inside SQLite, returning only the row equal to ?1: with ?1 = -1 the whole
// count is one sqlite3_step, far longer than any test waits.
constexpr const char* kLongScan =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) "
    "SELECT x FROM c WHERE x = ?1";

// ":memory:" has one connection, so every statement here reuses the one that was
// interrupted; a long count afterwards shows the handler did not stay behind.
void ExpectConnectionRunsToCompletion(Database& db) {
  const char* count =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) SELECT count(*) FROM c";
  // Counts to a million first through the helper, then through EachArgs with a background context.
  EXPECT_EQ(testutil::Count(db, count), 1000000);
  int64_t n = 0;
  auto r = db.EachArgs(Context::Background(), count, {}, [&](const Row& row) -> Result<> {
    n = row.Int(0);
    return Ok();
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(n, 1000000);
}

TEST(Interrupt, DoneContextFailsBeforeTheFirstStep) {
  auto db = MustConnect(":memory:");
  // One context cancelled at once and one whose deadline passed a second ago; both are done before
  // the statement starts.
  auto [cancelled, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto [expired, stop] = Context::WithDeadline(Context::Background(), Context::Clock::now() - std::chrono::seconds(1));
  struct Case {
    const char* name;
    const Context& ctx;
    const Sentinel& want;
  } cases[] = {{"cancelled", cancelled, ErrCanceled}, {"deadline passed", expired, ErrDeadlineExceeded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rows = 0;
    auto r = db->EachArgs(c.ctx, "SELECT 1", {}, [&](const Row&) -> Result<> {
      ++rows;
      return Ok();
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().message();
    // No row may reach the callback: the context is checked before the first step.
    EXPECT_EQ(rows, 0);
  }
  // stop is called only after both cases have used expired.
  stop();
  ExpectConnectionRunsToCompletion(*db);
}

TEST(Interrupt, StopsInsideOneLongStep) {
  // Neither case depends on timing: the deadline falls while the count is certainly still
  // running, and the other thread cancels only once the statement has produced its first
  // row, which holds it (ctx.Wait()) until then. Either way the error can only come from
  // the following step, which would otherwise count on to 10^8 and succeed.
  auto db = MustConnect(":memory:");
  {
    // ?1 = -1 matches no row, so the statement sits in one step until the 20 ms deadline
    // interrupts it.
    auto [ctx, stop] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
    auto r = db->EachArgs(ctx, kLongScan, Args{-1}, [](const Row&) -> Result<> { return Ok(); });
    stop();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().message();
  }
  {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::atomic<bool> started = false;
    // The canceller sleeps until the first row arrives, then cancels.
    std::thread canceller([&, cancel = cancel] {
      started.wait(false);
      cancel();
    });
    int rows = 0;
    auto r = db->EachArgs(ctx, kLongScan, Args{1}, [&](const Row&) -> Result<> {
      ++rows;
      started = true;
      started.notify_one();
      // Holds the callback until the cancel lands, so the next step begins with the context
      // already done.
      ctx.Wait();
      return Ok();
    });
    started = true;  // releases the thread if the statement failed before its first row
    started.notify_one();
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
    // Exactly the first row got through, because the step after it was interrupted.
    EXPECT_EQ(rows, 1);
  }
  ExpectConnectionRunsToCompletion(*db);
}

// An inner statement run on the same connection with a background context must not drop the outer
// statement's watch on ctx once it finishes.
TEST(Interrupt, NestedStatementLeavesTheOuterOneWatched) {
  auto db = MustConnect(":memory:");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto r = db->Transaction([&](Tx& tx) -> Result<> {
    return tx.EachArgs(ctx, kLongScan, Args{1}, [&](const Row&) -> Result<> {
      // The inner statement completes first, then the cancel must still stop the outer count at
      // its next step.
      TW_TRY(tx.EachArgs(Context::Background(), "SELECT 1", {}, [](const Row&) -> Result<> { return Ok(); }));
      cancel();
      return Ok();
    });
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
  ExpectConnectionRunsToCompletion(*db);
}

}  // namespace
}  // namespace tw::db
