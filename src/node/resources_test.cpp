// Resources through the API of a real node: access rules, type data, masking, stamps.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

const std::string kBookmark = "00000000-0000-4000-9000-000000000001";
const std::string kAsset = "00000000-0000-4000-9000-000000000002";

// One node serves the whole suite through static members, so resources made by one test are still
// there for the next. That is why ids and users must not collide between tests.
class ResourcesTest : public ::testing::Test {
 protected:
  // Registers the admin once, adds the three users and keeps only the admin's cookie, so
  // as("admin") can rebuild that session without signing in again.
  static void SetUpTestSuite() {
    node_ = new testing::RunningNode();
    Browser a = testing::RegisterAdmin(*node_);
    for (const char* name : {"owner", "other", "listowner"}) testing::AddUser(a, name);
    adminCookie_ = a.cookie;
  }
  static void TearDownTestSuite() { delete node_; }

  // Every name except admin signs in afresh on each call. The admin session is rebuilt from the
  // saved cookie.
  Browser as(const std::string& name) {
    if (name != "admin") return testing::SignIn(*node_, name);
    Browser b(node_->url());
    b.cookie = adminCookie_;
    return b;
  }
  // Parses with exceptions enabled, so a non-JSON response fails the test at the point where it is
  // read.
  static Json body(const HttpResponse& r) { return Json::parse(r.body); }

  static testing::RunningNode* node_;
  static std::string adminCookie_;
};
testing::RunningNode* ResourcesTest::node_ = nullptr;
std::string ResourcesTest::adminCookie_;

TEST_F(ResourcesTest, CreateReadUpdateDeleteWithStampsAndMasking) {
  Browser owner = as("owner");
  HttpResponse created =
      owner.Post("/api/resources", Json{{"title", "Router"},
                                        {"templateId", kAsset},
                                        {"visibility", "public"},
                                        {"typeData", {{"host", "r1"}, {"secret", "hunter2"}, {"bogus", 1}}},
                                        {"tags", {"net", "home"}}}
                                       .dump());
  ASSERT_EQ(created.status, 201) << created.body;
  Json r = body(created);
  // Asking for "public" still yields private, the unknown "bogus" field is dropped, and the tags
  // come back sorted.
  EXPECT_EQ(r["visibility"], "private");
  EXPECT_EQ(r["typeData"], Json({{"host", "r1"}, {"secret", "••••••••"}}));
  EXPECT_EQ(r["tags"], Json({"home", "net"}));
  EXPECT_EQ(r["versionVector"].size(), 1u);
  // The content hash is always 64 characters long, and the version vector starts with a single
  // entry.
  EXPECT_EQ(r["contentHash"].get<std::string>().size(), 64u);
  EXPECT_FALSE(r["isStub"]);
  // The plaintext secret appears nowhere in the response, not just in typeData.secret.
  EXPECT_EQ(created.body.find("hunter2"), std::string::npos);
  std::string id = r["id"];

  HttpResponse got = owner.Get("/api/resources/" + id);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(body(got)["favorite"], false);
  EXPECT_EQ(body(got)["typeData"]["secret"], "••••••••");

  // The mask sent back keeps the secret; a left-out text field goes; visibility "public" keeps the stored one.
  HttpResponse updated = owner.Do(
      "PATCH", "/api/resources/" + id,
      Json{{"title", "Router 2"}, {"visibility", "public"}, {"typeData", {{"secret", "••••••••"}, {"port", 8080}}}}
          .dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  Json u = body(updated);
  // host is gone because the PATCH left it out, port is new, and the secret is kept because the
  // mask was sent back.
  EXPECT_EQ(u["typeData"], Json({{"port", 8080}, {"secret", "••••••••"}}));
  // Tags left out of the PATCH are cleared, not kept.
  EXPECT_EQ(u["tags"], Json::array());
  EXPECT_EQ(u["visibility"], "private");
  EXPECT_NE(u["contentHash"], r["contentHash"]);
  // The first counter in the version vector went from its first value to 2 after one update.
  EXPECT_EQ(u["versionVector"].begin().value(), 2);

  // A private resource is forbidden to another user but readable by the admin.
  EXPECT_EQ(as("other").Get("/api/resources/" + id).status, 403);
  EXPECT_EQ(as("admin").Get("/api/resources/" + id).status, 200);
  EXPECT_EQ(owner.Do("DELETE", "/api/resources/" + id).status, 204);
  EXPECT_EQ(owner.Get("/api/resources/" + id).status, 404);
  // Deleting a second time answers 404, not 204.
  EXPECT_EQ(owner.Do("DELETE", "/api/resources/" + id).status, 404);
}

TEST_F(ResourcesTest, SharedResourcesAreReadOnlyToOthers) {
  Browser owner = as("owner");
  Browser other = as("other");
  std::string id = body(owner.Post("/api/resources", Json{{"title", "Docs"},
                                                          {"templateId", kBookmark},
                                                          {"visibility", "shared"},
                                                          {"typeData", {{"url", "https://example.org"}}}}
                                                         .dump()))["id"];
  // A shared resource can be read by others, but both PATCH and DELETE from them get 403.
  EXPECT_EQ(other.Get("/api/resources/" + id).status, 200);
  HttpResponse patch = other.Do("PATCH", "/api/resources/" + id, R"({"title":"mine now"})");
  EXPECT_EQ(patch.status, 403);
  EXPECT_EQ(body(patch)["error"], "forbidden");
  EXPECT_EQ(other.Do("DELETE", "/api/resources/" + id).status, 403);
}

TEST_F(ResourcesTest, BadInputAnswers400Or409) {
  Browser owner = as("owner");
  auto many = [](int n) {
    Json names = Json::array();
    for (int i = 0; i < n; ++i) names.push_back("t" + std::to_string(i));
    return names;
  };
  const std::string fixed = "0b1d6a7e-3c3e-4c1b-9a55-0d1f3e7d9f10";
  struct Case {
    Json req;
    int status;
    std::string error;
  };
  // The cases run in order and the node is shared across the suite. The 201 case with the fixed id
  // must come before the 409 case that reuses it, and that id can be created only once per run.
  const Case cases[] = {
      {{{"title", "x"}, {"templateId", "nope"}}, 400, "invalid template"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"id", "0B1D6A7E-3C3E-4C1B-9A55-0D1F3E7D9F10"}},
       400,
       "invalid input: id must be a lowercase uuid"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {1, 2}}},
       400,
       "invalid input: field data is not valid JSON"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "  "}}}},
       400,
       "invalid input: field \"网址\" is required"},
      {{{"templateId", kBookmark}},
       400,
       "Key: 'CreateInput.Title' Error:Field validation for 'Title' failed on the 'required' tag"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"spaceId", "nowhere"}},
       400,
       "没有这个空间"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"tags", many(101)}},
       400,
       "invalid input: a resource takes at most 100 tags"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"id", fixed}}, 201, ""},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"id", fixed}},
       409,
       "a resource with this id already exists"},
  };
  // When error is empty, only the status is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    HttpResponse r = owner.Post("/api/resources", c.req.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(body(r)["error"], c.error);
    }
  }
}

TEST_F(ResourcesTest, TextAfterTheBodyIsRefusedAndTheFieldsStay) {
  Browser owner = as("owner");
  HttpResponse created = owner.Post(
      "/api/resources",
      Json{{"title", "NAS"}, {"templateId", kAsset}, {"typeData", {{"host", "nas1"}, {"port", 5000}}}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = body(created)["id"];
  const Json before = body(owner.Get("/api/resources/" + id))["typeData"];
  ASSERT_EQ(before, Json({{"host", "nas1"}, {"port", 5000}}));

  HttpResponse patched = owner.Do("PATCH", "/api/resources/" + id, R"({"title":"n","typeData":{"host":"new"}} x)");
  EXPECT_EQ(patched.status, 400);
  EXPECT_EQ(body(patched)["error"], "invalid character 'x' after top-level value");
  HttpResponse created2 =
      owner.Post("/api/resources", Json{{"title", "n"}, {"templateId", kAsset}}.dump() + R"({"typeData":{}})");
  EXPECT_EQ(created2.status, 400);
  EXPECT_EQ(body(created2)["error"], "invalid character '{' after top-level value");
  Json stored = body(owner.Get("/api/resources/" + id));
  EXPECT_EQ(stored["title"], "NAS");
  EXPECT_EQ(stored["typeData"], before);

  // White space after the value is no trailing text: the type data is taken as sent.
  patched = owner.Do("PATCH", "/api/resources/" + id,
                     "{\"title\":\"n\",\"typeData\":{\"host\":\"new\",\"port\":5000.0}}\r\n ");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(body(patched)["typeData"], Json({{"host", "new"}, {"port", 5000.0}}));
  EXPECT_NE(patched.body.find(R"("port":5000.0)"), std::string::npos) << patched.body;
}

TEST_F(ResourcesTest, ListFiltersByTagSubtreeTextAndVisibility) {
  Browser a = as("admin");
  // A hierarchy: 家 > 厨房; and a separate 工作.
  std::string home = body(a.Post("/api/tags", R"({"name":"家"})"))["id"];
  HttpResponse kitchen = a.Post("/api/tags", Json{{"name", "厨房"}, {"parentIds", {home}}}.dump());
  ASSERT_EQ(kitchen.status, 201) << kitchen.body;
  // A user of its own keeps the listing free of resources made by the other tests on the shared
  // node.
  Browser owner = as("listowner");
  auto make = [&](const std::string& title, Json tags, const std::string& visibility = "private") {
    HttpResponse r = owner.Post("/api/resources", Json{{"title", title},
                                                       {"templateId", kBookmark},
                                                       {"visibility", visibility},
                                                       {"typeData", {{"url", "https://list.example/" + title}}},
                                                       {"tags", tags}}
                                                      .dump());
    EXPECT_EQ(r.status, 201) << r.body;
  };
  // The titles hold %, _, a double quote and CJK characters, so the q cases below can test
  // escaping and case.
  make("锅 50%_off", {"厨房"});
  make("Desk \"lamp\"", {"工作", "家"}, "shared");
  make("Plain", Json::array());
  auto titles = [&](Browser& b, const std::string& query) {
    HttpResponse r = b.Get("/api/resources?" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.error << " " << r.body;
    std::vector<std::string> out;
    for (const auto& x : body(r)) out.push_back(x["title"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(titles(owner, "tag=%E5%AE%B6"), (V{"Desk \"lamp\"", "锅 50%_off"}));  // 家 and below
  EXPECT_EQ(titles(owner, "tag=%E5%AE%B6&tag=%E5%B7%A5%E4%BD%9C&tagMode=all"), (V{"Desk \"lamp\""}));
  // Asking for the same tag twice with tagMode=all matches nothing, not the resources tagged 家.
  EXPECT_EQ(titles(owner, "tag=%E5%AE%B6&tag=%E5%AE%B6&tagMode=all"), V{});  // a name twice can never match
  EXPECT_EQ(titles(owner, "q=%25_"), (V{"锅 50%_off"}));                     // LIKE with % and _ escaped
  EXPECT_EQ(titles(owner, "q=_o"), (V{"锅 50%_off"}));                       // "_" is itself, not any character
  EXPECT_EQ(titles(owner, "q=%22lamp%22"), (V{"Desk \"lamp\""}));            // a double quote in a phrase
  EXPECT_EQ(titles(owner, "q=LIST.EXAMPLE%2Fpl"), (V{"Plain"}));             // field values, any case
  Browser other = as("other");
  EXPECT_EQ(titles(other, "q=list.example"), (V{"Desk \"lamp\""}));  // only the shared one
  // Negative, non-numeric and overflowing paging values are not errors: each still answers 200
  // with an array.
  for (const char* page : {"limit=-1", "limit=abc", "limit=99999999999999999999", "offset=-5", "limit=1&offset=1"}) {
    SCOPED_TRACE(page);
    HttpResponse r = owner.Get(std::string("/api/resources?") + page);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(body(r).is_array());
  }
  EXPECT_EQ(body(owner.Get("/api/resources?limit=1&offset=1")).size(), 1u);
  Json first = body(owner.Get("/api/resources?limit=1"))[0];
  // List items carry no version vector, unlike the single-resource reads above.
  EXPECT_TRUE(first["versionVector"].is_null());
}

TEST_F(ResourcesTest, LargeDocumentsFitUpToTheStatedLimit) {
  Browser owner = as("owner");
  // 3 << 20 is 3,145,728 characters, which must be stored and read back whole.
  std::string document(3 << 20, 'd');
  HttpResponse created = owner.Post("/api/resources", Json{{"title", "Manual"},
                                                           {"templateId", kBookmark},
                                                           {"description", document},
                                                           {"typeData", {{"url", "https://example.com/manual"}}}}
                                                          .dump());
  ASSERT_EQ(created.status, 201) << created.body.substr(0, 200);
  EXPECT_EQ(body(owner.Get("/api/resources/" + body(created)["id"].get<std::string>()))["description"], document);
  // 9 << 20 is 9,437,184 characters, which is refused with 413 and an exact JSON body, even though
  // the body has no type data to validate.
  HttpResponse tooLarge =
      owner.Post("/api/resources",
                 Json{{"title", "Huge"}, {"templateId", kBookmark}, {"description", std::string(9 << 20, 'd')}}.dump());
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.body, R"({"error":"request body too large"})");
}

}  // namespace
}  // namespace tw::node
