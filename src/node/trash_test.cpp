// The trash, favourites, recent views and earlier versions through the API of a real node.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/open.hpp"
#include "syncstate/version_vector.hpp"
#include "testing/node.hpp"
#include "testing/temp_dir.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

// Sent as templateId for every resource these tests create.
const std::string kBookmark = "00000000-0000-4000-9000-000000000001";

// Parses without throwing. A body that is not JSON gives a discarded value, so a bad answer fails
// the checks that follow instead of aborting the test.
Json parse(const HttpResponse& r) { return Json::parse(r.body, nullptr, false); }

// Collects the title member of each element in list order, so the order of an API list can be
// compared as one vector.
std::vector<std::string> titlesOf(const Json& list) {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(x["title"]);
  return out;
}

// One node and one administrator serve the whole suite, and the users ann and bob are added once.
// Resources made by one test stay for the next, so checks count only what the test itself made or
// use lower bounds.
class TrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new testing::RunningNode();
    admin_ = new Browser(testing::RegisterAdmin(*node_));
    for (const char* name : {"ann", "bob"}) testing::AddUser(*admin_, name);
  }
  static void TearDownTestSuite() {
    delete admin_;
    delete node_;
  }
  static Browser as(const std::string& name) { return testing::SignIn(*node_, name); }
  // Creates through the API and expects 201. On any other answer the id is empty, and later
  // requests for it fail.
  static std::string create(Browser& b, const std::string& title, Json tags = Json::array()) {
    HttpResponse r = b.Post("/api/resources", Json{{"title", title},
                                                   {"templateId", kBookmark},
                                                   {"tags", tags},
                                                   {"typeData", {{"url", "https://example.org/" + title}}}}
                                                  .dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return parse(r).value("id", "");
  }
  // Opens a second connection to the node's own database file, so tests can read or change rows
  // that the API does not expose.
  static std::unique_ptr<db::Database> database() {
    auto db = db::Connect(node_->dataDir() + "/node.db");
    EXPECT_TRUE(db) << db.error().message();
    return std::move(*db);
  }

  static testing::RunningNode* node_;
  static Browser* admin_;
};
testing::RunningNode* TrashTest::node_ = nullptr;
Browser* TrashTest::admin_ = nullptr;

TEST_F(TrashTest, ListRestorePurgeAndEmpty) {
  Browser ann = as("ann"), bob = as("bob");
  std::string a1 = create(ann, "ann-1"), a2 = create(ann, "ann-2"), a3 = create(ann, "ann-3");
  std::string b1 = create(bob, "bob-1");
  // Three of ann's go to the trash in the order 1, 2, 3, and one of bob's.
  for (const auto& id : {a1, a2, a3}) ASSERT_EQ(ann.Do("DELETE", "/api/resources/" + id).status, 204);
  ASSERT_EQ(bob.Do("DELETE", "/api/resources/" + b1).status, 204);

  Json trash = parse(ann.Get("/api/trash"));
  EXPECT_EQ(trash["retentionDays"], 30);
  // The most recent deletion comes first, so the list is the reverse of the deletion order.
  EXPECT_EQ(titlesOf(trash["items"]), (std::vector<std::string>{"ann-3", "ann-2", "ann-1"}));
  Json item = trash["items"][0];
  // purgeAt is deletedAt plus the 30 retention days reported above.
  EXPECT_EQ(
      ParseTime(item["purgeAt"].get<std::string>()).value() - ParseTime(item["deletedAt"].get<std::string>()).value(),
      std::chrono::days(30));
  EXPECT_EQ(item["deletedOn"], "");
  Json all = parse(admin_->Get("/api/trash"));
  // At least ann's three and bob's one are listed. Earlier tests may have added more.
  EXPECT_GE(all["items"].size(), 4u);  // an administrator sees everybody's

  struct Case {
    std::string name;
    Browser* who;
    std::string method, path;
    int status;
  };
  std::string live = create(ann, "still-live");
  // The cases run in array order. Bob's attempts on a1 happen while it is still in the trash, and
  // "purge again" finds a2 already gone, hence 404.
  const Case cases[] = {
      {"restore a live one", &ann, "POST", "/api/trash/" + live + "/restore", 404},
      {"purge a live one", &ann, "DELETE", "/api/trash/" + live, 404},
      {"restore somebody else's", &bob, "POST", "/api/trash/" + a1 + "/restore", 403},
      {"purge somebody else's", &bob, "DELETE", "/api/trash/" + a1, 403},
      {"restore unknown", &ann, "POST", "/api/trash/nope/restore", 404},
      {"restore", &ann, "POST", "/api/trash/" + a1 + "/restore", 204},
      {"purge", &ann, "DELETE", "/api/trash/" + a2, 204},
      {"purge again", &ann, "DELETE", "/api/trash/" + a2, 404},
  };
  for (const Case& c : cases) {
    HttpResponse r = c.who->Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }
  // a1 is live again; a2 was purged and is gone for good.
  EXPECT_EQ(ann.Get("/api/resources/" + a1).status, 200);
  EXPECT_EQ(ann.Get("/api/resources/" + a2).status, 404);

  ASSERT_EQ(ann.Do("DELETE", "/api/resources/" + a1).status, 204);
  ASSERT_EQ(ann.Do("DELETE", "/api/resources/" + live).status, 204);
  // Ann's trash now holds a1 (deleted again), a3 and still-live, hence purged 3. Bob's bob-1 is
  // left alone.
  HttpResponse emptied = ann.Do("DELETE", "/api/trash");
  EXPECT_EQ(emptied.status, 200);
  EXPECT_EQ(emptied.body, R"({"purged":3})");
  EXPECT_EQ(parse(ann.Get("/api/trash"))["items"], Json::array());
  EXPECT_EQ(parse(bob.Get("/api/trash"))["items"].size(), 1u);  // not bob's
  // Purged rows leave their tombstones for the other devices.
  auto db = database();
  // a2, purged on its own, and a3, purged by emptying, each keep one tombstone.
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM tombstones WHERE resource_id IN (?1, ?2)", a2, a3)->Int(0), 2);
}

TEST_F(TrashTest, RestoreIsNewerThanAMergedTombstone) {
  std::string id = create(*admin_, "merged");
  ASSERT_EQ(admin_->Do("DELETE", "/api/resources/" + id).status, 204);
  auto db = database();
  // A peer's newer deletion, merged into the tombstone.
  std::string vector;
  // Reads the tombstone's vector, merges a peer counter into it and writes the result back, as if
  // the peer's deletion had been merged.
  ASSERT_TRUE(db->QueryRow("SELECT version_vector FROM tombstones WHERE resource_id = ?1", id)->Scan(vector));
  auto peer =
      syncstate::VersionVector::ParseJSON(vector)->Merge(*syncstate::VersionVector::ParseJSON(R"({"peer-x":7})"));
  ASSERT_TRUE(db->Exec("UPDATE tombstones SET version_vector = ?2 WHERE resource_id = ?1", id, peer.JSON()));
  ASSERT_EQ(admin_->Post("/api/trash/" + id + "/restore").status, 204);

  Json restored = parse(admin_->Get("/api/resources/" + id));
  auto got = syncstate::VersionVector::ParseJSON(restored["versionVector"].dump());
  ASSERT_TRUE(got);
  // The restored copy's vector must be strictly After the merged tombstone, so a peer holding that
  // tombstone takes the restore as newer. The tombstone row itself is removed.
  EXPECT_EQ(got->Compare(peer), syncstate::Ordering::After) << restored["versionVector"];
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM tombstones WHERE resource_id = ?1", id)->Int(0), 0);
}

TEST_F(TrashTest, FavouritesFollowTheTrash) {
  Browser ann = as("ann");
  std::string id = create(ann, "starred");
  HttpResponse star = ann.Do("PUT", "/api/resources/" + id + "/favorite");
  EXPECT_EQ(star.status, 200);
  EXPECT_EQ(star.body, R"({"favorite":true})");
  // Starring is idempotent: a second PUT still answers 200.
  EXPECT_EQ(ann.Do("PUT", "/api/resources/" + id + "/favorite").status, 200);  // twice is fine
  EXPECT_EQ(parse(ann.Get("/api/resources/" + id))["favorite"], true);
  EXPECT_EQ(titlesOf(parse(ann.Get("/api/favorites"))), std::vector<std::string>{"starred"});

  ASSERT_EQ(ann.Do("DELETE", "/api/resources/" + id).status, 204);
  // A trashed resource leaves the favourites list and cannot be starred (404). Restoring it brings
  // the star back, so the star outlasts the stay in the trash.
  EXPECT_EQ(parse(ann.Get("/api/favorites")), Json::array());
  EXPECT_EQ(ann.Do("PUT", "/api/resources/" + id + "/favorite").status, 404);
  ASSERT_EQ(ann.Post("/api/trash/" + id + "/restore").status, 204);
  EXPECT_EQ(titlesOf(parse(ann.Get("/api/favorites"))), std::vector<std::string>{"starred"});

  HttpResponse unstar = ann.Do("DELETE", "/api/resources/" + id + "/favorite");
  EXPECT_EQ(unstar.body, R"({"favorite":false})");
  EXPECT_EQ(parse(ann.Get("/api/favorites")), Json::array());
  // Somebody else's private resource cannot be starred.
  Browser bob = as("bob");
  // The resource is ann's, and bob gets 403 rather than 404.
  EXPECT_EQ(bob.Do("PUT", "/api/resources/" + id + "/favorite").status, 403);
}

TEST_F(TrashTest, RecentKeepsTheThirtyLatestViews) {
  Browser bob = as("bob");
  std::vector<std::string> ids;
  // Creates 31 resources and views them in creation order, one more than the list holds.
  for (int i = 0; i < 31; ++i) ids.push_back(create(bob, "seen-" + std::to_string(i)));
  for (const auto& id : ids) ASSERT_EQ(bob.Get("/api/resources/" + id).status, 200);
  Json recent = parse(bob.Get("/api/recent"));
  ASSERT_EQ(recent.size(), 30u);
  // The latest view comes first: seen-30 leads and seen-1 closes, while seen-0, the oldest, has
  // dropped out.
  EXPECT_EQ(recent[0]["title"], "seen-30");
  EXPECT_EQ(recent[29]["title"], "seen-1");
  auto db = database();
  // Exactly 30 rows remain for bob, so older views are deleted, not just left out of the list.
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM resource_views v JOIN users u ON u.id = v.user_id "
                         "WHERE u.username = 'bob'")
                ->Int(0),
            30);
}

TEST_F(TrashTest, RestoringAnEarlierVersionArchivesTheCurrentCopy) {
  std::string id = create(*admin_, "current", {"now"});
  auto db = database();
  // Writes an earlier version straight into the table, with its own title, tags, type data and
  // vector, coming from a device named laptop.
  ASSERT_TRUE(
      db->Exec("INSERT INTO resource_conflict_versions (resource_id, side, from_device, title, type_data, tags, "
               "version_vector) VALUES (?1, 'remote', 'laptop', 'older', ?2, '[\"then\"]', '{\"peer\":1}')",
               id, std::string(R"({"url":"https://example.org/older"})")));
  Json versions = parse(admin_->Get("/api/resources/" + id + "/earlier-versions"));
  ASSERT_EQ(versions.size(), 1u) << versions;
  // The listing carries tags and the device but leaves out typeData; the restore answer below has
  // the type data in full.
  EXPECT_FALSE(versions[0].contains("typeData"));
  EXPECT_EQ(versions[0]["tags"], Json{"then"});
  EXPECT_EQ(versions[0]["fromDevice"], "laptop");

  HttpResponse restored =
      admin_->Post("/api/resources/" + id + "/earlier-versions/" + versions[0]["id"].get<std::string>() + "/restore");
  ASSERT_EQ(restored.status, 200) << restored.body;
  Json r = parse(restored);
  EXPECT_EQ(r["title"], "older");
  EXPECT_EQ(r["tags"], Json{"then"});
  EXPECT_EQ(r["typeData"]["url"], "https://example.org/older");

  // The replaced copy is now the newest archived version; restoring it undoes the restore.
  versions = parse(admin_->Get("/api/resources/" + id + "/earlier-versions"));
  ASSERT_EQ(versions.size(), 2u);
  // Newest first, so index 0 is the copy that was just replaced, marked side local, with its tags.
  EXPECT_EQ(versions[0]["title"], "current");
  EXPECT_EQ(versions[0]["side"], "local");
  EXPECT_EQ(versions[0]["tags"], Json{"now"});
  r = parse(
      admin_->Post("/api/resources/" + id + "/earlier-versions/" + versions[0]["id"].get<std::string>() + "/restore"));
  EXPECT_EQ(r["title"], "current");
  EXPECT_EQ(r["typeData"]["url"], "https://example.org/current");

  // Adds a second space of kind linked and a version tied to it through space_id. Restoring that
  // version into this resource is refused with 409.
  ASSERT_TRUE(
      db->Exec("INSERT INTO spaces (id, name, kind, server_url, username) VALUES "
               "('other-space', 'x', 'linked', 'https://c.example', 'someone')"));
  ASSERT_TRUE(
      db->Exec("INSERT INTO resource_conflict_versions (id, resource_id, space_id, side, title) "
               "VALUES ('foreign-version', ?1, 'other-space', 'remote', 'elsewhere')",
               id));
  HttpResponse foreign = admin_->Post("/api/resources/" + id + "/earlier-versions/foreign-version/restore");
  EXPECT_EQ(foreign.status, 409);
  EXPECT_EQ(parse(foreign)["error"], "这一版属于另一个账号里的副本,不能恢复到这里");
  // An unknown version id gives 404. Bob, who is neither the owner nor an administrator, may not
  // even list the versions.
  EXPECT_EQ(admin_->Post("/api/resources/" + id + "/earlier-versions/nope/restore").status, 404);
  Browser bob = as("bob");
  EXPECT_EQ(bob.Get("/api/resources/" + id + "/earlier-versions").status, 403);
}

// Expiry runs when the node starts: a resource trashed 31 days ago goes for good with its
// favourites and views, while one trashed yesterday and the tombstones stay.
TEST(TrashExpiry, PurgesWhatIsOlderThanThirtyDaysAtStart) {
  // Gives the test its own data directory, passed as NODE_DATA_DIR, so the two nodes started one
  // after the other share one database file.
  testing::TempDir data;
  std::map<std::string, std::string> env{{"NODE_DATA_DIR", data.path().string()}};
  std::string oldID, recentID;
  {
    // The first node lives only in this block and has stopped before the database is edited below.
    testing::RunningNode node(env);
    Browser b = testing::RegisterAdmin(node);
    for (const char* title : {"old", "recent"}) {
      HttpResponse r = b.Post(
          "/api/resources",
          Json{{"title", title}, {"templateId", kBookmark}, {"typeData", {{"url", "https://example.org"}}}}.dump());
      std::string id = parse(r)["id"];
      ASSERT_EQ(b.Do("PUT", "/api/resources/" + id + "/favorite").status, 200);
      ASSERT_EQ(b.Get("/api/resources/" + id).status, 200);
      // Each resource gets a favourite and a view before it goes to the trash, so the removal of
      // those rows can be checked.
      ASSERT_EQ(b.Do("DELETE", "/api/resources/" + id).status, 204);
      (std::string(title) == "old" ? oldID : recentID) = id;
    }
  }
  {
    auto db = db::Connect(data.path().string() + "/node.db");
    ASSERT_TRUE(db);
    // Backdates the deletions: 31 days is past the 30-day retention and 1 day is within it.
    ASSERT_TRUE(
        (*db)->Exec("UPDATE resources SET deleted_at = ?2 WHERE id = ?1", oldID, Now() - std::chrono::days(31)));
    ASSERT_TRUE(
        (*db)->Exec("UPDATE resources SET deleted_at = ?2 WHERE id = ?1", recentID, Now() - std::chrono::days(1)));
  }
  // Starting the node again is what runs expiry. The log line is awaited before any rows are
  // counted.
  testing::RunningNode node(env);
  auto db = db::Connect(data.path().string() + "/node.db");
  ASSERT_TRUE(db);
  auto count = [&](const std::string& sql, const std::string& id) { return (*db)->QueryRow(sql, id)->Int(0); };
  EXPECT_TRUE(node.process().WaitForOutput("trash: 1 item(s) older than 30 days deleted for good"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE id = ?1", oldID), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM resource_favorites WHERE resource_id = ?1", oldID), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM resource_views WHERE resource_id = ?1", oldID), 0);
  // The expired resource's tombstone is kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tombstones WHERE resource_id = ?1", oldID), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE id = ?1", recentID), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM resource_favorites WHERE resource_id = ?1", recentID), 1);
}

}  // namespace
}  // namespace tw::node
