// Vaults and vault-key bundles through the API of a real node.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

Json parse(const HttpResponse& r) { return Json::parse(r.body, nullptr, false); }

// A well-formed bundle of exactly `size` bytes, with members the node does not check.
std::string bundleOfSize(size_t size) {
  std::string head = R"({"v":2,"kdf":{"alg":"argon2id","salt":"c2FsdA==","t":3,"m":65536},)"
                     R"("aead":{"alg":"xchacha20poly1305","nonce":"bm9uY2U="},"ct":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'Q') + tail;
}

class VaultRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { node_ = new testing::NodeWithAccounts(); }
  static void TearDownTestSuite() { delete node_; }
  static Browser& admin() { return node_->admin; }
  static Browser& user() { return node_->user; }
  static testing::NodeWithAccounts* node_;
};
testing::NodeWithAccounts* VaultRoutesTest::node_ = nullptr;

TEST_F(VaultRoutesTest, AdministratorsKeepTheListEveryoneReadsIt) {
  Json list = parse(user().Get("/api/vaults"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "默认");
  EXPECT_EQ(list[0]["isDefault"], true);
  EXPECT_FALSE(list[0].contains("deletedAt"));
  std::string defaultID = list[0]["id"];

  HttpResponse created = admin().Post("/api/vaults", R"({"name":"  工作  ","description":" 公司 "})");
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = parse(created)["id"];
  EXPECT_EQ(parse(created)["name"], "工作");
  EXPECT_EQ(parse(created)["description"], "公司");

  struct Case {
    const char* name;
    Browser* who;
    std::string method, path, body;
    int status;
    std::string error;  // "" when the answer is not an error
  };
  const Case cases[] = {
      {"a plain user may not create", &user(), "POST", "/api/vaults", R"({"name":"x"})", 403, "forbidden"},
      {"nor rename", &user(), "PATCH", "/api/vaults/" + id, R"({"name":"x"})", 403, "forbidden"},
      {"nor delete", &user(), "DELETE", "/api/vaults/" + id, "", 403, "forbidden"},
      {"a name is required", &admin(), "POST", "/api/vaults", R"({"description":"d"})", 400,
       "Key: 'vaultRequest.Name' Error:Field validation for 'Name' failed on the 'required' tag"},
      {"blanks are no name", &admin(), "POST", "/api/vaults", R"({"name":"   "})", 400, "name is required"},
      {"names may repeat", &admin(), "POST", "/api/vaults", R"({"name":"工作"})", 201, ""},
      {"rename", &admin(), "PATCH", "/api/vaults/" + id, R"({"name":"工作2"})", 200, ""},
      {"rename unknown", &admin(), "PATCH", "/api/vaults/nope", R"({"name":"x"})", 404, "vault not found"},
      {"the default stays", &admin(), "DELETE", "/api/vaults/" + defaultID, "", 400,
       "the default vault can't be deleted"},
      {"delete", &admin(), "DELETE", "/api/vaults/" + id, "", 204, ""},
      {"delete twice", &admin(), "DELETE", "/api/vaults/" + id, "", 404, "vault not found"},
      {"rename a deleted one", &admin(), "PATCH", "/api/vaults/" + id, R"({"name":"x"})", 404, "vault not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = c.who->Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(parse(r).value("error", ""), c.error);
    }
  }
  for (const auto& v : parse(user().Get("/api/vaults"))) EXPECT_NE(v["id"], id);
}

TEST_F(VaultRoutesTest, BundlesAreStoredByteForByteUpToTheLimit) {
  HttpResponse none = user().Get("/api/vault-keys");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(parse(none)["error"], "no key bundle");

  std::string exact = bundleOfSize(65536);
  ASSERT_EQ(user().Do("PUT", "/api/vault-keys", exact).status, 204);
  HttpResponse got = user().Get("/api/vault-keys");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.body, exact);
  EXPECT_EQ(admin().Get("/api/vault-keys").status, 404);  // each user has their own

  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Reading stops one byte past the limit, so every longer body reports that length.
  const Case refused[] = {
      {"one byte over", bundleOfSize(65537), "key bundle is too large: 65537 bytes, limit 65536"},
      {"far over", bundleOfSize(300000), "key bundle is too large: 65537 bytes, limit 65536"},
      {"kdf without salt", R"({"v":1,"kdf":{"alg":"argon2id"},"aead":{"alg":"a","nonce":"n"},"ct":"c"})",
       "key bundle is not in the expected form: kdf is incomplete"},
      {"no body", "", "key bundle is not in the expected form: empty"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    HttpResponse r = user().Do("PUT", "/api/vault-keys", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["error"], c.error);
  }
  EXPECT_EQ(user().Get("/api/vault-keys").body, exact);  // refusals leave it as it was

  std::string small = R"({"v":1,"kdf":{"alg":"a","salt":"s"},"aead":{"alg":"b","nonce":"n"},"ct":"c","x":[1.50]})";
  ASSERT_EQ(user().Do("PUT", "/api/vault-keys", small).status, 204);
  EXPECT_EQ(user().Get("/api/vault-keys").body, small);
}

}  // namespace
}  // namespace tw::node
