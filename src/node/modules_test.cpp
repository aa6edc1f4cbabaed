// Modules over HTTP, against a real node: each user's choice, and module files uploaded,
// refused, exported and removed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;
using IDs = std::vector<std::string>;

// Built-in module IDs, in the order the node lists them as installed for a user who has made no
// choice.
const IDs kAll = {"models3d", "bookmarks", "passwords", "docs", "files", "snippets", "ai", "it", "custom"};

// Parses without throwing. A body that is not JSON, or not an object, gives "".
std::string errorOf(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() ? j.value("error", "") : "";
}

// A minimal format-1 module with one template holding one markdown field. The ID goes into the
// template name, so files built for different IDs differ.
Json moduleFile(const std::string& id) {
  return {{"format", 1},
          {"id", id},
          {"name", "菜谱"},
          {"templates",
           {{{"key", "dish"},
             {"name", "菜 " + id},
             {"fields", {{{"key", "steps"}, {"label", "做法"}, {"type", "markdown"}}}}}}}};
}

// One node with an admin and a user, plus carol, whom the admin adds. All tests share it, so a
// module uploaded in one test stays in the catalog for the others.
class ModulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    accounts_ = new testing::NodeWithAccounts();
    testing::AddUser(accounts_->admin, "carol");
    carol_ = new Browser(testing::SignIn(accounts_->node, "carol"));
  }
  static void TearDownTestSuite() {
    delete carol_;
    delete accounts_;
  }
  static Browser& admin() { return accounts_->admin; }
  static Browser& user() { return accounts_->user; }

  static HttpResponse upload(Browser& b, const std::string& body) { return b.Post("/api/modules/packages", body); }
  // Returns a JSON null when no catalog entry has that ID.
  static Json catalogEntry(const Json& state, const std::string& id) {
    for (const auto& m : state["catalog"]) {
      if (m["id"] == id) return m;
    }
    return nullptr;
  }

  static testing::NodeWithAccounts* accounts_;
  static Browser* carol_;
};

testing::NodeWithAccounts* ModulesTest::accounts_ = nullptr;
Browser* ModulesTest::carol_ = nullptr;

TEST_F(ModulesTest, ChoosingModules) {
  HttpResponse r = carol_->Get("/api/modules");
  ASSERT_EQ(r.status, 200) << r.body;
  Json state = Json::parse(r.body);
  EXPECT_EQ(state["chosen"], false);
  EXPECT_EQ(state["installed"].get<IDs>(), kAll);
  // The node offers 14 field types.
  EXPECT_EQ(state["fieldTypes"].size(), 14u);
  EXPECT_EQ(catalogEntry(state, "custom")["core"], true);
  EXPECT_FALSE(catalogEntry(state, "docs").contains("core"));

  // One unknown ID rejects the whole list and installs nothing. A string in place of the array is
  // also a 400.
  r = carol_->Do("PUT", "/api/modules", R"({"installed":["docs","nope"]})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "没有这个模块：nope");
  r = carol_->Do("PUT", "/api/modules", R"({"installed":"docs"})");
  EXPECT_EQ(r.status, 400);

  // An empty choice still leaves "custom" installed, the entry the catalog marks as core.
  r = carol_->Do("PUT", "/api/modules", R"({"installed":[]})");
  ASSERT_EQ(r.status, 200) << r.body;
  state = Json::parse(r.body);
  EXPECT_EQ(state["chosen"], true);
  EXPECT_EQ(state["installed"].get<IDs>(), IDs{"custom"});
}

TEST_F(ModulesTest, RefusedModuleFiles) {
  std::string big = moduleFile("big").dump();
  // Padded to 262,145 bytes, one byte over 256 KiB.
  big.append(262145 - big.size(), ' ');
  Json unknown = moduleFile("spelt");
  // Misspelled "templatez" is refused as invalid, so unknown members are not ignored.
  unknown["templatez"] = unknown["templates"];
  struct Case {
    std::string name, body, error;
  };
  const std::vector<Case> cases = {
      {"262,145 bytes", big, "文件太大（最多 256 KB）"},
      {"unknown member", unknown.dump(), "*"},
      {"not JSON", "{", "*"},
      {"built-in id", moduleFile("docs").dump(), "id「docs」是内置模块的，换一个"},
      {"custom", moduleFile("custom").dump(), "id「custom」是内置模块的，换一个"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = upload(user(), c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    // "*" rows check only the prefix, because the parser's detail after it is not fixed.
    if (c.error == "*") {
      EXPECT_TRUE(errorOf(r).starts_with("不是有效的模块文件：")) << r.body;
    } else {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }
  // None of the refused files reached the catalog.
  EXPECT_EQ(Json::parse(user().Get("/api/modules").body)["catalog"].size(), kAll.size());
}

TEST_F(ModulesTest, UploadExportRemove) {
  // The upload answer holds both the module and the new state. The uploader's identity is not
  // exposed. canManage is true for the uploader and for admins and is absent for anyone else.
  HttpResponse r = upload(user(), moduleFile("recipes").dump());
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = Json::parse(r.body);
  EXPECT_EQ(answer["module"]["source"], "uploaded");
  EXPECT_FALSE(answer["module"].contains("uploadedBy"));
  EXPECT_EQ(catalogEntry(answer["state"], "recipes")["canManage"], true);
  EXPECT_FALSE(catalogEntry(Json::parse(carol_->Get("/api/modules").body), "recipes").contains("canManage"));
  EXPECT_EQ(catalogEntry(Json::parse(admin().Get("/api/modules").body), "recipes")["canManage"], true);

  // Another plain user may neither replace nor remove it.
  r = upload(*carol_, moduleFile("recipes").dump());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "已经有人上传过 id 为「recipes」的模块，只有他本人或管理员能更新它");
  r = carol_->Do("DELETE", "/api/modules/packages/recipes");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "这个模块是别人上传的，只有他本人或管理员能删除");

  // Anyone can export, including a user who cannot manage the module. The filename is the ID plus
  // ".module.json". The template comes back with an icon although the upload gave none.
  r = carol_->Get("/api/modules/packages/recipes");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"recipes.module.json\"");
  EXPECT_EQ(Json::parse(r.body)["templates"][0]["icon"], "🧩");

  // Only the uploader removes it. keptTemplates counts 0 here.
  r = user().Do("DELETE", "/api/modules/packages/recipes");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["keptTemplates"], 0);
  // A built-in ID has no package, so export and delete of "docs" answer 404 like a removed one.
  for (const char* path : {"/api/modules/packages/recipes", "/api/modules/packages/docs"}) {
    r = user().Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(errorOf(r), "没有这个模块");
  }
  EXPECT_EQ(user().Do("DELETE", "/api/modules/packages/docs").status, 404);
}

}  // namespace
}  // namespace tw::node
