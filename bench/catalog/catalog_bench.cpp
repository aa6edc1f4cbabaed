// Building and applying a catalogue of many resources through the resource service, timed
// on real database files: the catalogue of a space, applying it to itself (every entry
// equal), applying a newer version of every entry (each local row becomes a stub), and
// applying it to an empty node (every entry a new stub). Also writes the same stub rows as
// one transaction of plain upserts, for run.sh to time in the sqlite3 shell beside them.
//
//   tw_catalog_bench <folder> <count>
// prints one "name milliseconds" line per measurement.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/rawjson.hpp"
#include "db/migrate.hpp"
#include "resources/catalog.hpp"
#include "testing/resource_stack.hpp"

namespace {

using namespace tw;

constexpr const char* kTemplate = "00000000-0000-4000-9000-000000000004";

[[noreturn]] void die(const std::string& what, const Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.message().c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r, const std::string& what) {
  if (!r) die(what, r.error());
  return std::move(*r);
}
void must(Result<> r, const std::string& what) {
  if (!r) die(what, r.error());
}

// A node's database with one user and the resource service over it.
struct Node {
  explicit Node(const std::string& path) : db(must(db::Connect(path), "open " + path)), stack(*db, "dev") {
    must(db::Migrate(*db), "migrate");
    owner = must(db->QueryRow("INSERT INTO users (username, password_hash, display_name) VALUES ('o', 'x', 'o') "
                              "RETURNING id"),
                 "user")
                .String(0);
  }
  std::unique_ptr<db::Database> db;
  testing::ResourceStack stack;
  resources::Service& service = stack.service;
  std::string owner;
};

std::string id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
  return buf;
}
std::string hash(int i, char salt) {
  std::string h(32, salt);
  std::memcpy(h.data(), &i, sizeof i);
  return h;
}

double millis(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <count>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);

  Node source(dir + "/source.db");
  must(source.db->Transaction([&](db::Tx& tx) -> Result<> {
    for (int i = 0; i < count; ++i) {
      std::string h = hash(i, 'a');
      TW_TRY(
          tx.Exec("INSERT INTO resources (id, title, template_id, owner_id, version_vector, content_hash, type_data) "
                  "VALUES (?1, ?2, ?3, ?4, '{\"dev\":1}', ?5, '{\"content\":\"body\"}')",
                  id(i), "resource " + std::to_string(i), kTemplate, source.owner, db::Blob{h}));
    }
    return Ok();
  }),
       "seed");

  std::vector<resources::CatalogEntry> catalog;
  std::printf("catalog %.1f\n", millis([&] { catalog = must(source.service.Catalog("local"), "catalog"); }));
  if (static_cast<int>(catalog.size()) != count) die("catalog", Error::New("wrong size"));

  resources::ApplyResult result;
  std::printf("apply_equal %.1f\n", millis([&] {
                must(source.service.ApplyCatalog({.SpaceID = "local", .OwnerID = source.owner, .FromDevice = "dev"},
                                                 catalog, result),
                     "apply equal");
              }));

  std::vector<resources::CatalogEntry> newer = catalog;
  for (int i = 0; i < count; ++i) {
    newer[i].VersionVector = newer[i].VersionVector.Bump("peer");
    newer[i].ContentHash = syncstate::ContentHash(hash(i, 'b'));
  }
  std::printf("apply_newer %.1f\n", millis([&] {
                must(source.service.ApplyCatalog({.SpaceID = "local", .OwnerID = source.owner, .FromDevice = "peer"},
                                                 newer, result),
                     "apply newer");
              }));

  Node empty(dir + "/empty.db");
  resources::ApplyResult stubs;
  std::printf("apply_stubs %.1f\n", millis([&] {
                must(empty.service.ApplyCatalog({.SpaceID = "local", .OwnerID = empty.owner, .FromDevice = "peer"},
                                                catalog, stubs),
                     "apply stubs");
              }));
  if (stubs.Applied != count) die("apply stubs", Error::New("not every entry became a stub"));

  // The baseline: the same stub rows as plain upserts in one transaction, on a node's
  // database of its own.
  Node baseline(dir + "/baseline.db");
  std::ofstream sql(dir + "/upserts.sql");
  sql << "BEGIN IMMEDIATE;\n";
  for (const auto& e : catalog) {
    sql << "INSERT INTO resources (id, title, template_id, version_vector, content_hash, created_at, updated_at, "
           "owner_id, "
           "space_id, is_stub) VALUES ('"
        << e.ResourceID << "', '" << e.Title << "', '" << e.TemplateID << "', '" << e.VersionVector.JSON() << "', X'"
        << e.ContentHash.Hex() << "', '" << FormatTime(e.UpdatedAt) << "', '" << FormatTime(e.UpdatedAt) << "', '"
        << baseline.owner
        << "', 'local', 1) ON CONFLICT (id) DO UPDATE SET title = excluded.title, template_id = "
           "excluded.template_id, version_vector = excluded.version_vector, content_hash = excluded.content_hash, "
           "updated_at = excluded.updated_at, is_stub = 1, deleted_at = NULL, deleted_on = '';\n";
  }
  sql << "COMMIT;\n";
  return 0;
}
