// Vaults and vault-key bundles through the API of a real node.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/open.hpp"
#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

// Parses without throwing. A body that is not JSON gives a discarded value, so value("error", "")
// in expectAnswers finds no error text.
Json parse(const HttpResponse& r) { return Json::parse(r.body, nullptr, false); }

// A well-formed bundle of exactly `size` bytes, with members the node does not check.
std::string bundleOfSize(size_t size) {
  // The head has a fixed length, and ct is padded with 'Q' so that head, padding and tail add up
  // to exactly size. For example, 65536 gives 65536 minus the head length minus 2 padding bytes.
  // size must be at least the head and tail lengths together.
  std::string head = R"({"v":2,"kdf":{"alg":"argon2id","salt":"c2FsdA==","t":3,"m":65536},)"
                     R"("aead":{"alg":"xchacha20poly1305","nonce":"bm9uY2U="},"ct":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'Q') + tail;
}

// One request and what it must answer.
struct Case {
  const char* name;
  // The browser that sends the request, so one table can mix administrator and user calls.
  Browser* who;
  std::string method, path, body;
  int status;
  std::string error;  // "" when the answer is not an error
};

// Runs the cases in array order, so later cases see what earlier ones changed. The error text is
// compared only when a case gives one.
template <size_t N>
void expectAnswers(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    // Labels every failure below with the case name.
    SCOPED_TRACE(c.name);
    HttpResponse r = c.who->Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(parse(r).value("error", ""), c.error);
    }
  }
}

class VaultRoutesTest : public ::testing::Test {
 protected:
  // One node with an administrator and a plain user serves the whole suite. Vaults, bundles and
  // resources made by one test stay for the rest.
  static void SetUpTestSuite() { node_ = new testing::NodeWithAccounts(); }
  static void TearDownTestSuite() { delete node_; }
  static testing::NodeWithAccounts& node() { return *node_; }
  static Browser& admin() { return node_->admin; }
  static Browser& user() { return node_->user; }
  static testing::NodeWithAccounts* node_;
};
testing::NodeWithAccounts* VaultRoutesTest::node_ = nullptr;

TEST_F(VaultRoutesTest, AdministratorsKeepTheListEveryoneReadsIt) {
  Json list = parse(user().Get("/api/vaults"));
  // The check for a single vault holds only while no other test in the suite has added one.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "默认");
  EXPECT_EQ(list[0]["isDefault"], true);
  EXPECT_FALSE(list[0].contains("deletedAt"));
  std::string defaultID = list[0]["id"];

  // Blanks around the name and the description are trimmed in the answer.
  HttpResponse created = admin().Post("/api/vaults", R"({"name":"  工作  ","description":" 公司 "})");
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = parse(created)["id"];
  EXPECT_EQ(parse(created)["name"], "工作");
  EXPECT_EQ(parse(created)["description"], "公司");

  // The cases run in order: "names may repeat" reuses the trimmed name created above, and the
  // cases after "delete" meet a vault that is already deleted.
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
  expectAnswers(cases);
  // The deleted vault is gone from the list a plain user reads.
  for (const auto& v : parse(user().Get("/api/vaults"))) EXPECT_NE(v["id"], id);
}

TEST_F(VaultRoutesTest, BundlesAreStoredByteForByteUpToTheLimit) {
  HttpResponse none = user().Get("/api/vault-keys");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(parse(none)["error"], "no key bundle");

  // A bundle of exactly the 65536-byte limit is accepted and read back unchanged, with a JSON
  // content type.
  std::string exact = bundleOfSize(65536);
  ASSERT_EQ(user().Do("PUT", "/api/vault-keys", exact).status, 204);
  HttpResponse got = user().Get("/api/vault-keys");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.body, exact);
  EXPECT_EQ(admin().Get("/api/vault-keys").status, 404);  // each user has their own

  struct Refusal {
    const char* name;
    std::string body;
    std::string error;
  };
  // Reading stops one byte past the limit, so every longer body reports that length.
  const Refusal refused[] = {
      {"one byte over", bundleOfSize(65537), "key bundle is too large: 65537 bytes, limit 65536"},
      {"far over", bundleOfSize(300000), "key bundle is too large: 65537 bytes, limit 65536"},
      {"kdf without salt", R"({"v":1,"kdf":{"alg":"argon2id"},"aead":{"alg":"a","nonce":"n"},"ct":"c"})",
       "key bundle is not in the expected form: kdf is incomplete"},
      {"no body", "", "key bundle is not in the expected form: empty"},
  };
  // Each refusal answers 400. The check after the loop shows the stored bundle is untouched.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    HttpResponse r = user().Do("PUT", "/api/vault-keys", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["error"], c.error);
  }
  EXPECT_EQ(user().Get("/api/vault-keys").body, exact);  // refusals leave it as it was

  // If the node re-encoded the JSON, 1.50 would come back as 1.5, so the exact match shows the
  // body is stored as sent. This version-1 bundle, which has a salt, is also accepted.
  std::string small = R"({"v":1,"kdf":{"alg":"a","salt":"s"},"aead":{"alg":"b","nonce":"n"},"ct":"c","x":[1.50]})";
  ASSERT_EQ(user().Do("PUT", "/api/vault-keys", small).status, 204);
  EXPECT_EQ(user().Get("/api/vault-keys").body, small);
}

// Sent as templateId for the resource that carries a password field.
const std::string kLogin = "00000000-0000-4000-9000-000000000010";

// Builds a version-2 envelope naming the given vault, with a fixed iv and the given ct.
std::string envelope(const std::string& vault, const std::string& ct) {
  return R"({"v":2,"vaultId":")" + vault + R"(","iv":"aXY=","ct":")" + ct + "\"}";
}

TEST_F(VaultRoutesTest, PasswordFieldsThroughTheirRoutes) {
  // Creates a second vault for the password and finds the default vault's id. The default is used
  // below as the wrong target of a re-key.
  std::string vault = parse(admin().Post("/api/vaults", R"({"name":"密码箱"})"))["id"];
  std::string defaultVault;
  for (const auto& v : parse(admin().Get("/api/vaults"))) {
    if (v["isDefault"] == true) defaultVault = v["id"];
  }
  HttpResponse created =
      user().Post("/api/resources", Json{{"title", "mail"},
                                         {"templateId", kLogin},
                                         {"typeData", Json::parse(R"({"password":)" + envelope(vault, "b25l") + "}")}}
                                        .dump());
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = parse(created)["id"];
  // The base path of the new resource's password routes.
  const std::string pw = "/api/resources/" + id + "/password";

  // At this point the history is still empty, so the administrator's read answers 200 with nothing
  // in it. The user's re-key and envelope requests are refused before any change.
  const Case cases[] = {
      {"value missing", &user(), "PATCH", pw, R"({"fieldKey":"password"})", 400,
       "Key: 'SetPasswordInput.Value' Error:Field validation for 'Value' failed on the 'required' tag"},
      {"key missing", &user(), "PATCH", pw, R"({"value":null})", 400,
       "Key: 'SetPasswordInput.FieldKey' Error:Field validation for 'FieldKey' failed on the 'required' tag"},
      {"a plain value", &user(), "PATCH", pw, R"({"fieldKey":"password","value":"hunter2"})", 400,
       R"(invalid input: field "password": must be an encrypted password envelope, not a plain value)"},
      {"an incomplete envelope", &user(), "PATCH", pw, R"({"fieldKey":"password","value":{"v":4}})", 400,
       R"(invalid input: field "password": encrypted password envelope is missing one of v/vaultId/iv/ct)"},
      {"an administrator reads any history", &admin(), "GET", pw + "/history?fieldKey=password", "", 200, ""},
      {"the required field", &user(), "DELETE", pw + "?fieldKey=password", "", 400,
       "invalid input: field \"密码\" is required by this template — delete the document instead"},
      {"no field named", &user(), "GET", pw + "/history", "", 400, "invalid input: no field named"},
      {"unknown resource", &user(), "PATCH", "/api/resources/nope/password",
       R"({"fieldKey":"password","value":)" + envelope(vault, "dHdv") + "}", 404, "resource not found"},
      {"envelopes are for administrators", &user(), "GET", "/api/vault-envelopes/" + vault, "", 403, "forbidden"},
      {"and so is re-keying", &user(), "POST", "/api/vault-envelopes/" + vault + "/rekey", "{}", 403, "forbidden"},
  };
  expectAnswers(cases);

  // Replacing the password moves the earlier envelope into history: one entry holding the first
  // ct.
  HttpResponse set = user().Do("PATCH", pw, R"({"fieldKey":"password","value":)" + envelope(vault, "dHdv") + "}");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(parse(set)["typeData"]["password"]["ct"], "dHdv");
  Json history = parse(user().Get(pw + "/history?fieldKey=password"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["envelope"]["ct"], "b25l");
  EXPECT_EQ(history[0]["fieldKey"], "password");
  const std::string historyID = history[0]["id"];

  // The vault is in use: deleting it is refused with the count.
  HttpResponse inUse = admin().Do("DELETE", "/api/vaults/" + vault);
  EXPECT_EQ(inUse.status, 409);
  EXPECT_EQ(parse(inUse)["error"], "this vault still has passwords encrypted against it: 1 处仍在使用");

  // A re-key that names another vault changes nothing; a good one replaces the envelope.
  Json listed = parse(admin().Get("/api/vault-envelopes/" + vault));
  // The administrator's listing under the vault has no trashed envelopes and one history entry,
  // the one read above.
  EXPECT_EQ(listed["trashed"], Json::array());
  ASSERT_EQ(listed["history"].size(), 1u);
  EXPECT_EQ(listed["history"][0]["id"], historyID);
  const std::string rekey = "/api/vault-envelopes/" + vault + "/rekey";
  // The envelope names the default vault instead of this one, so the whole re-key is refused and
  // the history keeps its first ct.
  HttpResponse wrong = admin().Post(rekey, R"({"trashed":[],"history":[{"id":")" + historyID + R"(","envelope":)" +
                                               envelope(defaultVault, "eA==") + "}]}");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(parse(wrong)["error"],
            "invalid input: earlier password " + historyID + ": re-encrypted under a different vault");
  EXPECT_EQ(parse(user().Get(pw + "/history?fieldKey=password"))[0]["envelope"]["ct"], "b25l");
  HttpResponse good =
      admin().Post(rekey, R"({"history":[{"id":")" + historyID + R"(","envelope":)" + envelope(vault, "bmV3") + "}]}");
  EXPECT_EQ(good.status, 204) << good.body;
  EXPECT_EQ(parse(user().Get(pw + "/history?fieldKey=password"))[0]["envelope"]["ct"], "bmV3");

  // A vault deleted on another device stays listed while a password here still uses it.
  {
    auto db = db::Connect(node().node.dataDir() + "/node.db");
    ASSERT_TRUE(db);
    // Marks the vault deleted directly in password_vaults, bypassing the 409 check of the route.
    ASSERT_TRUE((*db)->Exec("UPDATE password_vaults SET deleted_at = now() WHERE id = ?1", vault));
  }
  // Returns null when the vault is not in the list a plain user reads.
  auto listedVault = [&]() -> Json {
    for (const auto& v : parse(user().Get("/api/vaults"))) {
      if (v["id"] == vault) return v;
    }
    return nullptr;
  };
  EXPECT_TRUE(listedVault().contains("deletedAt"));
  ASSERT_EQ(user().Do("DELETE", "/api/resources/" + id).status, 204);
  EXPECT_FALSE(listedVault().is_null());  // a trashed resource still uses it
  ASSERT_EQ(user().Do("DELETE", "/api/trash/" + id).status, 204);
  // After the resource is purged nothing uses the vault, so it leaves the list.
  EXPECT_TRUE(listedVault().is_null());
}

}  // namespace
}  // namespace tw::node
