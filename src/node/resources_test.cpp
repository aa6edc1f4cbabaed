// Resources through the API of a real node: access rules, type data, masking, stamps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

const std::string kBookmark = "00000000-0000-4000-9000-000000000001";
const std::string kAsset = "00000000-0000-4000-9000-000000000002";

class ResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new testing::RunningNode();
    Browser a(node_->url());
    EXPECT_EQ(a.Post("/api/auth/register", R"({"username":"admin","password":"admin-password","displayName":"A"})").status,
              201);
    for (const char* name : {"owner", "other"}) {
      EXPECT_EQ(a.Post("/api/users", Json{{"username", name}, {"password", std::string("pw-") + name + "-123"},
                                         {"displayName", name}, {"role", "user"}}.dump()).status, 201);
    }
    adminCookie_ = a.cookie;
  }
  static void TearDownTestSuite() { delete node_; }

  Browser as(const std::string& name) {
    Browser b(node_->url());
    if (name == "admin") {
      b.cookie = adminCookie_;
      return b;
    }
    EXPECT_EQ(b.Post("/api/auth/login", Json{{"username", name}, {"password", "pw-" + name + "-123"}}.dump()).status, 200);
    return b;
  }
  static Json body(const HttpResponse& r) { return Json::parse(r.body); }

  static testing::RunningNode* node_;
  static std::string adminCookie_;
};
testing::RunningNode* ResourcesTest::node_ = nullptr;
std::string ResourcesTest::adminCookie_;

TEST_F(ResourcesTest, CreateReadUpdateDeleteWithStampsAndMasking) {
  Browser owner = as("owner");
  HttpResponse created = owner.Post("/api/resources", Json{{"title", "Router"},
                                                           {"templateId", kAsset},
                                                           {"visibility", "public"},
                                                           {"typeData", {{"host", "r1"}, {"secret", "hunter2"}, {"bogus", 1}}},
                                                           {"tags", {"net", "home"}}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  Json r = body(created);
  EXPECT_EQ(r["visibility"], "private");
  EXPECT_EQ(r["typeData"], Json({{"host", "r1"}, {"secret", "••••••••"}}));
  EXPECT_EQ(r["tags"], Json({"home", "net"}));
  EXPECT_EQ(r["versionVector"].size(), 1u);
  EXPECT_EQ(r["contentHash"].get<std::string>().size(), 64u);
  EXPECT_FALSE(r["isStub"]);
  EXPECT_EQ(created.body.find("hunter2"), std::string::npos);
  std::string id = r["id"];

  HttpResponse got = owner.Get("/api/resources/" + id);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(body(got)["favorite"], false);
  EXPECT_EQ(body(got)["typeData"]["secret"], "••••••••");

  // The mask sent back keeps the secret; a left-out text field goes; visibility "public" keeps the stored one.
  HttpResponse updated = owner.Do("PATCH", "/api/resources/" + id,
                                  Json{{"title", "Router 2"}, {"visibility", "public"},
                                       {"typeData", {{"secret", "••••••••"}, {"port", 8080}}}}.dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  Json u = body(updated);
  EXPECT_EQ(u["typeData"], Json({{"port", 8080}, {"secret", "••••••••"}}));
  EXPECT_EQ(u["tags"], Json::array());
  EXPECT_EQ(u["visibility"], "private");
  EXPECT_NE(u["contentHash"], r["contentHash"]);
  EXPECT_EQ(u["versionVector"].begin().value(), 2);

  EXPECT_EQ(as("other").Get("/api/resources/" + id).status, 403);
  EXPECT_EQ(as("admin").Get("/api/resources/" + id).status, 200);
  EXPECT_EQ(owner.Do("DELETE", "/api/resources/" + id).status, 204);
  EXPECT_EQ(owner.Get("/api/resources/" + id).status, 404);
  EXPECT_EQ(owner.Do("DELETE", "/api/resources/" + id).status, 404);
}

TEST_F(ResourcesTest, SharedResourcesAreReadOnlyToOthers) {
  Browser owner = as("owner");
  Browser other = as("other");
  std::string id = body(owner.Post("/api/resources", Json{{"title", "Docs"}, {"templateId", kBookmark},
                                                          {"visibility", "shared"},
                                                          {"typeData", {{"url", "https://example.org"}}}}.dump()))["id"];
  EXPECT_EQ(other.Get("/api/resources/" + id).status, 200);
  HttpResponse patch = other.Do("PATCH", "/api/resources/" + id, R"({"title":"mine now"})");
  EXPECT_EQ(patch.status, 403);
  EXPECT_EQ(body(patch)["error"], "forbidden");
  EXPECT_EQ(other.Do("DELETE", "/api/resources/" + id).status, 403);
}

TEST_F(ResourcesTest, BadInputAnswers400Or409) {
  Browser owner = as("owner");
  const std::string fixed = "0b1d6a7e-3c3e-4c1b-9a55-0d1f3e7d9f10";
  struct Case {
    Json req;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{{"title", "x"}, {"templateId", "nope"}}, 400, "invalid template"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"id", "0B1D6A7E-3C3E-4C1B-9A55-0D1F3E7D9F10"}}, 400,
       "invalid input: id must be a lowercase uuid"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {1, 2}}}, 400, "invalid input: field data is not valid JSON"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "  "}}}}, 400,
       "invalid input: field \"网址\" is required"},
      {{{"templateId", kBookmark}}, 400,
       "Key: 'CreateInput.Title' Error:Field validation for 'Title' failed on the 'required' tag"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"spaceId", "nowhere"}}, 400,
       "没有这个空间"},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"id", fixed}}, 201, ""},
      {{{"title", "x"}, {"templateId", kBookmark}, {"typeData", {{"url", "u"}}}, {"id", fixed}}, 409,
       "a resource with this id already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    HttpResponse r = owner.Post("/api/resources", c.req.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(body(r)["error"], c.error);
    }
  }
}

}  // namespace
}  // namespace tw::node
