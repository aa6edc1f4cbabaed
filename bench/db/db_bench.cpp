// Database benchmarks, run side by side with the sqlite3 shell by run.sh.
//
//   tw_db_bench generate FILE N   a migrated database with N resources (typed fields, tags)
//   tw_db_bench sql KIND          the statement of a query KIND (trigram, like) with its
//                                 term written in, for the shell
//   tw_db_bench run FILE [--benchmark_...]
//                                 start-up with and without the search-index check, the
//                                 rebuild alone, and both queries through the node's code
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/rawjson.hpp"
#include "base/time.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"

namespace {

using tw::db::Database;

// The list query of the resource catalogue, reduced to its search condition.
constexpr const char* kSelect =
    "SELECT r.id, r.title, r.template_id, r.description, r.type_data, r.owner_id, r.space_id,"
    " r.visibility, r.icon_resource_id, r.created_at, r.updated_at FROM resources r"
    " WHERE r.deleted_at IS NULL AND ";
// Newest updates first, with the id breaking ties, and at most 200 rows.
constexpr const char* kOrder = " ORDER BY r.updated_at DESC, r.id ASC LIMIT 200";
// Keeps rows whose rowid has an entry in resources_search matching ?1.
constexpr const char* kTrigramCond = "r.rowid IN (SELECT rowid FROM resources_search WHERE resources_search MATCH ?1)";
// The same pattern is tried on four columns of resource_search_doc, with backslash as the LIKE
// escape character.
constexpr const char* kLikeCond =
    "r.rowid IN (SELECT rid FROM resource_search_doc WHERE title LIKE ?1 ESCAPE '\\'"
    " OR description LIKE ?1 ESCAPE '\\' OR body LIKE ?1 ESCAPE '\\' OR tags LIKE ?1 ESCAPE '\\')";
// A word fragment found in a few percent of the resources, and one Chinese character.
constexpr const char* kTrigramTerm = "\"irewal\"";
// The percent signs on both sides match the character anywhere in a column; of the words below
// only one contains it.
constexpr const char* kLikeTerm = "%键%";

std::string query(const char* cond) { return std::string(kSelect) + cond + kOrder; }

// Doubles each single quote, e.g. it's becomes 'it''s'; used only to write a term into the
// statement printed for the shell.
std::string sqlLiteral(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<Database> open(const std::string& path) {
  auto db = tw::db::Connect(path);
  if (!db) die("database: " + db.error().message());
  return std::move(*db);
}

// 64 words, the first 32 in Latin letters and the last 32 in Chinese, from which all titles,
// descriptions and bodies are drawn.
const std::vector<std::string> kWords = {
    "router",  "switch",  "firewall", "gateway", "backup",  "server", "cluster", "storage",  "monitor", "deploy",
    "kernel",  "network", "printer",  "laptop",  "desktop", "camera", "invoice", "contract", "meeting", "roadmap",
    "release", "review",  "design",   "budget",  "python",  "golang", "script",  "docker",   "config",  "token",
    "proxy",   "tunnel",  "服务器",   "路由器",  "交换机",  "防火墙", "备份",    "监控",     "部署",    "网络",
    "打印机",  "笔记本",  "合同",     "会议",    "预算",    "设计",   "发布",    "评审",     "脚本",    "配置",
    "代理",    "隧道",    "文档",     "数据库",  "日志",    "告警",   "证书",    "域名",     "镜像",    "集群",
    "密钥",    "键盘",    "账号",     "权限"};

// All text comes from one Mersenne Twister seeded by the caller, so the same seed and the same
// order of calls give the same database.
class Text {
 public:
  explicit Text(uint32_t seed) : rng_(seed) {}
  // Draws a count in [lo, hi] inclusive, then that many words with repeats allowed, joined by
  // single spaces.
  std::string words(int lo, int hi) {
    int n = std::uniform_int_distribution<int>(lo, hi)(rng_);
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += kWords[std::uniform_int_distribution<size_t>(0, kWords.size() - 1)(rng_)];
    }
    return out;
  }
  int number(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::mt19937 rng_;
};

// Callers encode string values with str() and pass the port's digits as they are, so the values
// reach SortedObject already in JSON form.
std::string json(std::vector<std::pair<std::string, std::string>> members) {
  return tw::rawjson::SortedObject(std::move(members));
}
std::string str(const std::string& s) { return tw::rawjson::EncodeString(s); }

// Type data for one of the built-in templates, cycling through them.
std::pair<std::string, std::string> typeData(Text& t, int i) {
  // Six templates in rotation by i % 6, e.g. i = 8 gives case 2, a content body of 40 to 120
  // words.
  switch (i % 6) {
    case 0:
      return {"00000000-0000-4000-9000-000000000002",
              json({{"host", str(t.words(1, 1) + "-" + std::to_string(i))},
                    {"ip", str("10.0." + std::to_string(t.number(0, 255)) + "." + std::to_string(t.number(1, 254)))},
                    {"username", str("admin")},
                    {"port", std::to_string(t.number(22, 9000))},
                    {"secret", str("v1:sealed-" + std::to_string(i))}})};
    case 1:
      return {"00000000-0000-4000-9000-000000000001",
              json({{"url", str("https://example.org/" + t.words(1, 1))}, {"notes", str(t.words(5, 20))}})};
    case 2:
      return {"00000000-0000-4000-9000-000000000004", json({{"content", str(t.words(40, 120))}})};
    case 3:
      return {"00000000-0000-4000-9000-000000000009",
              json({{"content", str("def f():\n    return '" + t.words(3, 10) + "'")}, {"notes", str(t.words(2, 8))}})};
    case 4:
      return {"00000000-0000-4000-9000-000000000005", json({{"transport", str("stdio")},
                                                            {"endpoint", str("npx " + t.words(1, 2))},
                                                            {"notes", str(t.words(3, 12))}})};
    default:
      return {"00000000-0000-4000-9000-000000000010",
              json({{"url", str("https://login.example.com")},
                    {"username", str(t.words(1, 1))},
                    {"password", R"({"at":"2025-01-01T00:00:00Z","ct":"AAAA","iv":"BBBB","v":1,"vaultId":"x"})"},
                    {"notes", str(t.words(2, 6))}})};
  }
}

// Migrates, adds one user and 60 tags in one transaction, then the resources in transactions of
// 1000, e.g. n = 2500 takes three of 1000, 1000 and 500 rows.
int generate(const std::string& path, int n) {
  auto db = open(path);
  if (auto r = tw::db::Migrate(*db); !r) die("migrate: " + r.error().message());
  Text t(42);
  auto setup = db->Transaction([&](tw::db::Tx& tx) -> tw::Result<> {
    TW_TRY(tx.Exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1', 'ann', 'x', 'Ann')"));
    for (int i = 0; i < 60; ++i) {
      TW_TRY(tx.Exec("INSERT INTO tags (id, name) VALUES (?1, ?2)", "tag-" + std::to_string(i),
                     kWords[i % kWords.size()] + "-" + std::to_string(i)));
    }
    return tw::Ok();
  });
  if (!setup) die(setup.error().message());
  const tw::Time base = *tw::ParseTime("2024-01-01T00:00:00Z");
  constexpr int kBatch = 1000;
  for (int start = 0; start < n; start += kBatch) {
    auto r = db->Transaction([&](tw::db::Tx& tx) -> tw::Result<> {
      for (int i = start; i < std::min(n, start + kBatch); ++i) {
        auto [tpl, data] = typeData(t, i);
        std::string id = "res-" + std::to_string(i);
        // Spreads times over one year of seconds (365 * 86400): i = 3 gives 111 seconds after the
        // base.
        tw::Time when = base + std::chrono::seconds(i * 37 % 31536000);
        std::optional<tw::Time> trashed;
        // Every fiftieth resource, i = 7, 57, 107 and so on, is trashed an hour after its update,
        // which the deleted_at condition of the queries filters out.
        if (i % 50 == 7) trashed = when + std::chrono::hours(1);
        TW_TRY(
            tx.Exec("INSERT INTO resources (id, title, template_id, description, type_data, owner_id,"
                    " created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, 'u1', ?6, ?6, ?7)",
                    id, t.words(2, 4), tpl, t.words(5, 15), data, when, trashed));
        int tags = t.number(0, 3);
        for (int k = 0; k < tags; ++k) {
          // Up to three random tags may repeat for one resource, so INSERT OR IGNORE drops a
          // second link to the same tag.
          TW_TRY(tx.Exec("INSERT OR IGNORE INTO resource_tags (resource_id, tag_id) VALUES (?1, ?2)", id,
                         "tag-" + std::to_string(t.number(0, 59))));
        }
      }
      return tw::Ok();
    });
    if (!r) die(r.error().message());
  }
  // Copies the write-ahead log into the database file and truncates the log, so the generated file
  // holds all rows by itself.
  if (auto r = db->ExecScript("PRAGMA wal_checkpoint(TRUNCATE)"); !r) die(r.error().message());
  return 0;
}

// Each iteration opens a fresh connection and runs Migrate, so the time includes the open and,
// when checkIndex is set, the search-index check.
void startup(benchmark::State& state, const std::string& path, bool checkIndex) {
  for (auto _ : state) {
    auto db = open(path);
    tw::db::MigrateOptions opts;
    opts.rebuildSearchIndex = checkIndex;
    if (auto r = tw::db::Migrate(*db, opts); !r) die("migrate: " + r.error().message());
  }
  state.counters["rows"] = 0;  // the CSV report wants the same counters on every line
}

// Runs on the shared connection opened in main, without reopening it.
void rebuildIndex(benchmark::State& state, Database* db) {
  for (auto _ : state) {
    if (auto r = tw::db::RebuildSearchIndex(*db); !r) die(r.error().message());
  }
  state.counters["rows"] = 0;
}

// Binds term to ?1; the rows counter holds the row count of the last iteration, and DoNotOptimize
// keeps the result from being discarded.
void runQuery(benchmark::State& state, Database* db, std::string sql, std::string term) {
  size_t rows = 0;
  for (auto _ : state) {
    auto r = db->Query(sql, term);
    if (!r) die(r.error().message());
    rows = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "sql") {
    std::string kind = argv[2];
    std::string sql = query(kind == "like" ? kLikeCond : kTrigramCond);
    std::string lit = sqlLiteral(kind == "like" ? kLikeTerm : kTrigramTerm);
    std::string out;
    // Puts the literal in place of every ?1; the LIKE condition has four, each replaced, and ++i
    // below skips the 1 after the question mark.
    for (size_t i = 0; i < sql.size(); ++i) {
      if (sql.compare(i, 2, "?1") == 0) {
        out += lit;
        ++i;
      } else {
        out += sql[i];
      }
    }
    std::printf("%s;\n", out.c_str());
    return 0;
  }
  if (argc < 3 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: %s generate FILE N | sql trigram|like | run FILE [benchmark flags]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[2];
  // The library is given argv[0] plus everything after FILE, so only benchmark flags reach it;
  // gbArgc is set again from the vector's size.
  int gbArgc = argc - 2;
  std::vector<char*> gbArgv = {argv[0]};
  for (int i = 3; i < argc; ++i) gbArgv.push_back(argv[i]);
  gbArgc = static_cast<int>(gbArgv.size());
  benchmark::Initialize(&gbArgc, gbArgv.data());

  // One connection, open for the whole run, is shared by the rebuild and query benchmarks; the
  // startup ones open their own.
  auto db = open(path);
  benchmark::RegisterBenchmark("startup/without_index_check", startup, path, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("startup/with_index_check", startup, path, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("rebuild_search_index", rebuildIndex, db.get())->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("query/trigram", runQuery, db.get(), query(kTrigramCond), std::string(kTrigramTerm))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("query/like_one_char", runQuery, db.get(), query(kLikeCond), std::string(kLikeTerm))
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
