// Search and secret reveal through the API of a real node: ranking, where a hit matched,
// snippets, what is never searched, and bad query input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

// Template ids the tests create resources with: kBookmark's resources carry a url in typeData and
// come back with its templateName, and kSecretTemplate's carry a secret and a port.
const std::string kBookmark = "00000000-0000-4000-9000-000000000001";
const std::string kSecretTemplate = "00000000-0000-4000-9000-000000000002";

// One node and one admin browser serve the whole suite, so resources pile up across tests. Each
// test searches for words no other test uses, which keeps its hit counts exact.
class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new testing::RunningNode();
    admin_ = new Browser(testing::RegisterAdmin(*node_));
  }
  static void TearDownTestSuite() {
    delete admin_;
    delete node_;
  }
  // Returns the new id, or an empty string when the reply has none; a non-201 status fails the
  // test but does not stop it.
  static std::string create(Json body) {
    HttpResponse r = admin_->Post("/api/resources", body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return Json::parse(r.body).value("id", "");
  }
  static Json search(const std::string& encodedQuery) {
    HttpResponse r = admin_->Get("/api/search?q=" + encodedQuery);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
  }

  static testing::RunningNode* node_;
  static Browser* admin_;
};
testing::RunningNode* SearchTest::node_ = nullptr;
Browser* SearchTest::admin_ = nullptr;

TEST_F(SearchTest, RanksTitleAboveTagAboveTheRestWithSnippets) {
  std::string pad(40, '.');
  // Created oldest first: the title match is the oldest, so only the rank puts it first.
  create({{"title", "Zephyr notes"}, {"templateId", kBookmark}, {"typeData", {{"url", "https://a.example"}}}});
  create({{"title", "Tagged"},
          {"templateId", kBookmark},
          {"tags", {"zephyr-tag"}},
          {"typeData", {{"url", "https://b.example"}}}});
  // Worked snippet: the match sits between 40 dots as " the ZEPHYR", two newlines, " wind ". The
  // newlines and the following space become one space before cutting. So the 24 characters after
  // the match are " wind " (6) plus 18 dots, and the 24 before are 19 dots plus " the " (5).
  // Cutting first would leave only 16 dots after.
  create({{"title", "Described"},
          {"templateId", kBookmark},
          {"description", pad + " the ZEPHYR\n\n wind " + pad},
          {"typeData", {{"url", "https://c.example"}}}});
  Json hits = search("zephyr");
  ASSERT_EQ(hits.size(), 3u) << hits;
  EXPECT_EQ(hits[0]["title"], "Zephyr notes");
  EXPECT_EQ(hits[0]["where"], "标题");
  // A title hit carries no snippet; a tag hit's snippet is the tag itself.
  EXPECT_FALSE(hits[0].contains("snippet"));
  EXPECT_EQ(hits[0]["templateName"], "书签");
  EXPECT_EQ(hits[1]["where"], "标签");
  EXPECT_EQ(hits[1]["snippet"], "zephyr-tag");
  EXPECT_EQ(hits[2]["where"], "描述");
  // 24 characters on each side of the match, white space collapsed, "…" at both cuts.
  EXPECT_EQ(hits[2]["snippet"], "…" + std::string(19, '.') + " the ZEPHYR wind " + std::string(18, '.') + "…");
  // A resource without tags still lists tags, as an empty array.
  EXPECT_EQ(hits[0].value("tags", Json()), Json::array());
}

TEST_F(SearchTest, ChineseFieldValuesAndNeverSecrets) {
  create({{"title", "路由器"},
          {"templateId", kSecretTemplate},
          {"typeData", {{"secret", "hunter2-geheim"}, {"port", 8080}}},
          {"description", "机房里的核心交换机旁边"}});
  Json han = search("%E6%A0%B8%E5%BF%83");  // 核心: two characters, the LIKE path
  ASSERT_EQ(han.size(), 1u) << han;
  EXPECT_EQ(han[0]["where"], "描述");
  EXPECT_EQ(han[0]["snippet"], "机房里的核心交换机旁边");
  // A prefix of the port number finds the resource, labelled with the port field and snipped to
  // the whole value.
  Json port = search("808");
  ASSERT_EQ(port.size(), 1u) << port;
  EXPECT_EQ(port[0]["where"], "端口");
  EXPECT_EQ(port[0]["snippet"], "8080");
  // The secret is never searched, neither by a whole word of it nor by a piece from inside a word.
  EXPECT_EQ(search("geheim"), Json::array());
  EXPECT_EQ(search("r2"), Json::array());
  EXPECT_EQ(search("%20%20"), Json::array());  // blank after trimming
}

TEST_F(SearchTest, TrashedResourcesAreNeverFound) {
  std::string id =
      create({{"title", "Quokka"}, {"templateId", kBookmark}, {"typeData", {{"url", "https://q.example"}}}});
  ASSERT_EQ(search("quokka").size(), 1u);
  // After the DELETE (204) the resource drops out of both the search endpoint and the resource
  // list's q filter.
  ASSERT_EQ(admin_->Do("DELETE", "/api/resources/" + id).status, 204);
  EXPECT_EQ(search("quokka"), Json::array());
  EXPECT_EQ(Json::parse(admin_->Get("/api/resources?q=quokka").body), Json::array());
}

TEST_F(SearchTest, AnyQueryTextIsAnsweredWithoutAServerError) {
  // Quotes, full-text operators, SQL fragments, LIKE wildcards and escapes, a NUL byte, bytes that
  // are not UTF-8 and a line separator, each sent to the search, the list filter and the all-tags
  // filter.
  const char* queries[] = {
      "%22",    "%22%22%22", "a%22b", "NEAR(a%20b)", "*",          "x%20OR%20y", "%27%3B%20DROP", "%25",    "_", "%5C",
      "%00abc", "%FF%FE",    "(((",   "col%3Avalue", "%E2%80%A8x", "-",          "^abc",          "%7B%7D",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    for (std::string path : {std::string("/api/search?q=") + q, std::string("/api/resources?q=") + q,
                             std::string("/api/resources?tag=") + q + "&tagMode=all"}) {
      HttpResponse r = admin_->Get(path);
      EXPECT_EQ(r.status, 200) << path << " " << r.body;
      // Parsing with exceptions off turns a non-JSON body into a discarded value, so the check
      // fails instead of the test throwing.
      EXPECT_TRUE(Json::parse(r.body, nullptr, false).is_array()) << path;
    }
  }
  // Paging values that are not non-negative integers mean "not given".
  for (const char* page :
       {"limit=-5", "limit=500", "limit=0", "offset=-3", "limit=1e3", "offset=99999999999999999999"}) {
    HttpResponse r = admin_->Get(std::string("/api/resources?") + page);
    EXPECT_EQ(r.status, 200) << page;
  }
}

TEST_F(SearchTest, SecretsAreRevealedOnlyOnRequest) {
  std::string id =
      create({{"title", "Vault door"}, {"templateId", kSecretTemplate}, {"typeData", {{"secret", "open sesame"}}}});
  Json masked = Json::parse(admin_->Get("/api/resources/" + id).body);
  // A plain read masks the secret with a fixed placeholder; only the /secret route gives the
  // value.
  EXPECT_EQ(masked["typeData"]["secret"], "••••••••");
  HttpResponse revealed = admin_->Get("/api/resources/" + id + "/secret");
  ASSERT_EQ(revealed.status, 200) << revealed.body;
  EXPECT_EQ(revealed.body, R"({"secret":"open sesame"})");

  // No typeData at all: the reveal still answers, with an empty secret.
  std::string empty = create({{"title", "Nothing"}, {"templateId", kSecretTemplate}});
  EXPECT_EQ(admin_->Get("/api/resources/" + empty + "/secret").body, R"({"secret":""})");

  // A value sealed by another machine's key cannot be opened here: its sealed text is
  // handed over for the browser to open.
  std::string foreign = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // Writes the value straight into the database file with the sqlite3 tool while the node runs,
  // bypassing the API so nothing seals it again.
  ASSERT_EQ(std::system(("/opt/tarnwick/sqlite/bin/sqlite3 '" + node_->dataDir() +
                         "/node.db' \"UPDATE resources SET type_data = json_object('secret', '" + foreign +
                         "') WHERE id = '" + id + "'\"")
                            .c_str()),
            0);
  HttpResponse locked = admin_->Get("/api/resources/" + id + "/secret");
  EXPECT_EQ(locked.status, 200);
  EXPECT_EQ(locked.body, R"({"locked":true,"ciphertext":")" + foreign + R"("})");

  std::string bookmark =
      create({{"title", "No secret"}, {"templateId", kBookmark}, {"typeData", {{"url", "https://x.example"}}}});
  HttpResponse none = admin_->Get("/api/resources/" + bookmark + "/secret");
  // A resource whose template has no secret answers 500 here, while an unknown id answers 404.
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(admin_->Get("/api/resources/nope/secret").status, 404);
}

// An ordinary restart checks the index and keeps it; one emptied behind the node's back
// is rebuilt before the node answers.
TEST(SearchIndexAtStart, KeptOnARestartAndRebuiltWhenEmptied) {
  testing::RunningNode node;
  Browser admin = testing::RegisterAdmin(node);
  ASSERT_EQ(admin
                .Post("/api/resources", Json{{"title", "Quarterly firewall audit"},
                                             {"templateId", kBookmark},
                                             {"typeData", {{"url", "https://a.example"}}}}
                                            .dump())
                .status,
            201);
  auto titles = [&] {
    HttpResponse r = admin.Get("/api/search?q=firewall");
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    for (const Json& hit : Json::parse(r.body)) out.push_back(hit["title"]);
    return out;
  };
  const std::vector<std::string> want = {"Quarterly firewall audit"};
  ASSERT_EQ(titles(), want);

  node.Stop();
  node.Start();
  EXPECT_EQ(node.process().Stderr().find("search index rebuilt"), std::string::npos) << node.process().Stderr();
  EXPECT_EQ(titles(), want);

  node.Stop();
  {
    // The node is stopped first, and this connection closes at the end of the block before the
    // node starts again.
    auto db = db::Connect(node.dataDir() + "/node.db");
    ASSERT_TRUE(db) << db.error().message();
    // SQLite FTS5's 'delete-all' command empties the full-text index while the resources table
    // keeps its row, so the two no longer agree.
    ASSERT_TRUE((*db)->Exec("INSERT INTO resources_search (resources_search) VALUES ('delete-all')"));
  }
  node.Start();
  EXPECT_NE(node.process().Stderr().find("db: search index rebuilt: it holds 0 rows for 1 resources"),
            std::string::npos)
      << node.process().Stderr();
  EXPECT_EQ(titles(), want);
}

}  // namespace
}  // namespace tw::node
