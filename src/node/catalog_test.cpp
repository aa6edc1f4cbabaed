// Templates and tags over HTTP, against a real node on a temporary data directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;
using Keys = std::vector<std::string>;

// Id that the tests treat as an existing template. Users can GET it, an admin cannot delete it
// while a resource points at it, and reference fields may name it.
constexpr const char* kFiles = "00000000-0000-4000-9000-000000000003";

// Member names of a JSON object in the order written.
Keys keysOf(const nlohmann::ordered_json& j) {
  // nlohmann::ordered_json keeps members in the order the server wrote them, so comparing this
  // list checks the order of the response, not just its members.
  Keys out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Returns an empty string when the body is a JSON object with no "error" member. A body that is
// not JSON makes parse throw, which fails the test.
std::string errorOf(const HttpResponse& r) { return Json::parse(r.body).value("error", ""); }

class CatalogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One node serves the whole suite, so whatever a test leaves behind is visible to the tests
    // that run after it. node_, admin_ and user_ point into accounts_ and are valid only until
    // TearDownTestSuite deletes it.
    accounts_ = new testing::NodeWithAccounts();
    node_ = &accounts_->node;
    admin_ = &accounts_->admin;
    user_ = &accounts_->user;
  }
  static void TearDownTestSuite() { delete accounts_; }

  static testing::NodeWithAccounts* accounts_;
  static testing::RunningNode* node_;
  static Browser* admin_;
  static Browser* user_;
};
testing::NodeWithAccounts* CatalogTest::accounts_ = nullptr;
testing::RunningNode* CatalogTest::node_ = nullptr;
Browser* CatalogTest::admin_ = nullptr;
Browser* CatalogTest::user_ = nullptr;

TEST_F(CatalogTest, TemplateWritesNeedAnAdministrator) {
  // The body is valid and the target template exists, so a refusal can only come from the role
  // check, not from validation or a missing template.
  const std::string body = R"({"name":"Mine","fields":[{"key":"k","label":"L","fieldType":"text"}]})";
  const std::pair<std::string, std::string> writes[] = {
      {"POST", "/api/templates"},
      {"PATCH", std::string("/api/templates/") + kFiles},
      {"DELETE", std::string("/api/templates/") + kFiles},
  };
  for (const auto& [method, path] : writes) {
    SCOPED_TRACE(method);
    HttpResponse r = user_->Do(method, path, body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorOf(r), "forbidden");
  }
  HttpResponse list = user_->Get("/api/templates");
  ASSERT_EQ(list.status, 200);
  // Reading stays open to a non-admin. The count is the whole list at this point, so any template
  // another test left behind would change it.
  EXPECT_EQ(Json::parse(list.body).size(), 11u);
  EXPECT_EQ(user_->Get(std::string("/api/templates/") + kFiles).status, 200);
}

TEST_F(CatalogTest, TemplateLifecycle) {
  // Empty strings and a null options value are sent on purpose. The response shows them treated as
  // absent: the icon falls back to a default, options become [], and no referenceTemplateId member
  // appears.
  HttpResponse created = admin_->Post("/api/templates", R"({"name":"Recipe","iconResourceId":"",
      "fields":[{"key":"src","label":"Source","fieldType":"url","required":true},
                {"key":"kind","label":"Kind","fieldType":"select","options":null,"referenceTemplateId":""}]})");
  ASSERT_EQ(created.status, 201) << created.body;
  auto t = nlohmann::ordered_json::parse(created.body);
  EXPECT_EQ(keysOf(t), (Keys{"id", "name", "description", "icon", "allowsAttachments", "enabled", "createdAt",
                             "updatedAt", "fields"}));
  EXPECT_EQ(t["icon"], "📄");
  EXPECT_EQ(t["enabled"], true);
  ASSERT_EQ(t["fields"].size(), 2u);
  EXPECT_EQ(keysOf(t["fields"][1]),
            (Keys{"id", "templateId", "key", "label", "fieldType", "options", "required", "sortOrder"}));
  EXPECT_EQ(t["fields"][1]["options"], nlohmann::ordered_json::array());
  // sortOrder follows the position in the request array, counted from 0, so the second field gets
  // 1.
  EXPECT_EQ(t["fields"][1]["sortOrder"], 1);
  EXPECT_EQ(t["fields"][0]["required"], true);
  std::string id = t["id"];
  EXPECT_EQ(nlohmann::ordered_json::parse(admin_->Get("/api/templates/" + id).body), t);

  // PATCH sends the full template and replaces the field list. The "kind" field comes back with a
  // new id, so fields are recreated rather than matched by key.
  HttpResponse updated = admin_->Do("PATCH", "/api/templates/" + id,
                                    std::string(R"({"name":"Recipe","enabled":false,
      "iconResourceId":null,"fields":[{"key":"kind","label":"Kind","fieldType":"select","options":["a","b"]},
      {"key":"ref","label":"Ref","fieldType":"reference","referenceTemplateId":")") +
                                        kFiles + R"("}]})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  auto u = nlohmann::ordered_json::parse(updated.body);
  EXPECT_EQ(u["enabled"], false);
  EXPECT_EQ(u["createdAt"], t["createdAt"]);
  EXPECT_NE(u["fields"][0]["id"], t["fields"][1]["id"]);
  EXPECT_EQ(u["fields"][0]["options"], (nlohmann::ordered_json{"a", "b"}));
  // When a reference field names a template, referenceTemplateId appears as its last member.
  EXPECT_EQ(keysOf(u["fields"][1]).back(), "referenceTemplateId");
  EXPECT_EQ(nlohmann::ordered_json::parse(admin_->Get("/api/templates/" + id).body), u);

  EXPECT_EQ(admin_->Do("DELETE", "/api/templates/" + id).status, 204);
  HttpResponse gone = admin_->Get("/api/templates/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(errorOf(gone), "template not found");
}

TEST_F(CatalogTest, TemplateErrorsAnswerTheirStatusAndText) {
  // Each case pins the exact status and error text. Missing or null members give validator-style
  // messages, while blank or empty values give the handler's own messages.
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string error;
  };
  const std::string one = R"([{"key":"k","label":"L","fieldType":"text"}])";
  const Case cases[] = {
      {"no fields member", "POST", "/api/templates", R"({"name":"x"})", 400,
       "Key: 'templateRequest.Fields' Error:Field validation for 'Fields' failed on the 'required' tag"},
      {"null fields", "POST", "/api/templates", R"({"name":"x","fields":null})", 400,
       "Key: 'templateRequest.Fields' Error:Field validation for 'Fields' failed on the 'required' tag"},
      {"empty fields", "POST", "/api/templates", R"({"name":"x","fields":[]})", 400,
       "template must have at least one field"},
      {"no name", "POST", "/api/templates", R"({"fields":[]})", 400,
       "Key: 'templateRequest.Name' Error:Field validation for 'Name' failed on the 'required' tag"},
      {"blank name", "POST", "/api/templates", R"({"name":"   ","fields":[]})", 400, "template name is required"},
      {"unknown type", "POST", "/api/templates",
       R"({"name":"x","fields":[{"key":"done","label":"Done","fieldType":"checkbox"}]})", 400,
       "invalid field type: checkbox"},
      {"keys alike once trimmed", "POST", "/api/templates",
       R"({"name":"x","fields":[{"key":"url","label":"A","fieldType":"url"},{"key":" url","label":"B","fieldType":"url"}]})",
       400, "duplicate field key: url"},
      {"field of the wrong type", "POST", "/api/templates", R"({"name":"x","fields":[{"key":1}]})", 400,
       "json: cannot unmarshal number into Go struct field fieldRequest.fields.key of type string"},
      {"name taken", "POST", "/api/templates", R"({"name":"书签","fields":)" + one + "}", 409,
       "template name already taken"},
      {"unknown reference", "POST", "/api/templates",
       R"({"name":"x","fields":[{"key":"r","label":"R","fieldType":"reference","referenceTemplateId":"nope"}]})", 400,
       "referenced template or icon resource does not exist"},
      {"replace unknown", "PATCH", "/api/templates/nope", R"({"name":"x","fields":)" + one + "}", 404,
       "template not found"},
      {"delete unknown", "DELETE", "/api/templates/nope", "", 404, "template not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = admin_->Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(errorOf(r), c.error);
  }
  // For malformed JSON the text is not pinned; the test only requires some error message.
  HttpResponse malformed = admin_->Post("/api/templates", "{");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_FALSE(errorOf(malformed).empty());
}

TEST_F(CatalogTest, ATemplateInUseStays) {
  auto db = db::Connect(node_->dataDir() + "/node.db");
  ASSERT_TRUE(db) << db.error().message();
  std::string owner = Json::parse(admin_->Get("/api/auth/me").body)["id"];
  // The resource is already marked deleted, yet it still blocks removal of the template. The row
  // is never removed, so on this shared node the template stays in use for the rest of the suite.
  ASSERT_TRUE((*db)->Exec(
      "INSERT INTO resources (title, template_id, owner_id, deleted_at) VALUES ('r', ?1, ?2, now())", kFiles, owner));
  HttpResponse r = admin_->Do("DELETE", std::string("/api/templates/") + kFiles);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(errorOf(r), "template is in use by existing resources");
  EXPECT_EQ(admin_->Get(std::string("/api/templates/") + kFiles).status, 200);
}

TEST_F(CatalogTest, TagsForEverySignedInUser) {
  HttpResponse empty = user_->Get("/api/tags");
  ASSERT_EQ(empty.status, 200);
  // The whole body is compared as text, so the member order and the empty arrays are part of what
  // is checked.
  EXPECT_EQ(empty.body, R"({"tags":[],"parents":[]})");

  HttpResponse work = user_->Post("/api/tags", R"({"name":" work ","color":"#123456"})");
  ASSERT_EQ(work.status, 201) << work.body;
  auto w = nlohmann::ordered_json::parse(work.body);
  EXPECT_EQ(keysOf(w), (Keys{"id", "name", "description", "color", "resourceCount"}));
  // Names are trimmed on create, so " work " is stored as "work".
  EXPECT_EQ(w["name"], "work");
  std::string workID = w["id"];
  HttpResponse deep = user_->Post("/api/tags", R"({"name":"deep","parentIds":[")" + workID + R"("]})");
  ASSERT_EQ(deep.status, 201) << deep.body;
  std::string deepID = Json::parse(deep.body)["id"];

  struct Case {
    std::string name, method, path, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"no name", "POST", "/api/tags", R"({"name":""})", 400,
       "Key: 'tagRequest.Name' Error:Field validation for 'Name' failed on the 'required' tag"},
      {"blank name", "POST", "/api/tags", R"({"name":"  "})", 400, "tag name is required"},
      {"unknown parent", "POST", "/api/tags", R"({"name":"n","parentIds":["nope"]})", 400, "parent tag not found"},
      {"taken once trimmed", "POST", "/api/tags", R"({"name":"work "})", 409, "tag name already taken"},
      {"cycle", "PATCH", "/api/tags/" + workID, R"({"name":"work","parentIds":[")" + deepID + R"("]})", 409,
       "that would make a tag its own ancestor"},
      {"own parent", "PATCH", "/api/tags/" + workID, R"({"name":"work","parentIds":[")" + workID + R"("]})", 409,
       "that would make a tag its own ancestor"},
      {"update unknown", "PATCH", "/api/tags/nope", R"({"name":"x"})", 404, "tag not found"},
      {"delete unknown", "DELETE", "/api/tags/nope", "", 404, "tag not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = user_->Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(errorOf(r), c.error);
  }

  auto listed = nlohmann::ordered_json::parse(user_->Get("/api/tags").body);
  ASSERT_EQ(listed["tags"].size(), 2u);
  EXPECT_EQ(listed["tags"][0]["name"], "deep");
  // Parent links are listed as tagId/parentId pairs, separately from the tags themselves.
  EXPECT_EQ(listed["parents"],
            (nlohmann::ordered_json::parse(R"([{"tagId":")" + deepID + R"(","parentId":")" + workID + R"("}])")));

  HttpResponse renamed = user_->Do("PATCH", "/api/tags/" + deepID, R"({"name":" deep "})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // Unlike create, an update keeps the surrounding spaces in the name.
  EXPECT_EQ(Json::parse(renamed.body)["name"], " deep ");
  // "work" can be deleted while "deep" still names it as a parent. The final empty list shows the
  // test leaves no tags behind on the shared node.
  EXPECT_EQ(user_->Do("DELETE", "/api/tags/" + workID).status, 204);
  EXPECT_EQ(user_->Do("DELETE", "/api/tags/" + deepID).status, 204);
  EXPECT_EQ(user_->Get("/api/tags").body, R"({"tags":[],"parents":[]})");
}

}  // namespace
}  // namespace tw::node
