// API keys over HTTP, against a real node: the owner's routes, the guard in front of
// /api/v1, and the scope a key reaches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;
using IDs = std::vector<std::string>;

// Returns the "error" member of a JSON body. A body that fails to parse, or is not an object,
// gives "" so callers can compare without guarding.
std::string errorOf(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() ? j.value("error", "") : "";
}

class APIKeysTest : public ::testing::Test {
 protected:
  // The admin registers first and adds dana; dana then signs in with her own browser, so the two
  // hold separate sessions.
  APIKeysTest() : admin_(testing::RegisterAdmin(node_)) {
    testing::AddUser(admin_, "dana");
    dana_ = std::make_unique<Browser>(testing::SignIn(node_, "dana"));
  }

  // The new key's answer; fails the test when it is not created.
  Json create(Browser& b, const Json& body) {
    HttpResponse r = b.Post("/api/api-keys", body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    // An empty object on failure lets the test carry on to its own assertions instead of throwing
    // on a parse.
    return r.status == 201 ? Json::parse(r.body) : Json::object();
  }
  HttpResponse withKey(const std::string& method, const std::string& path, const std::string& token) {
    // Only the bearer header is sent, with no session cookie, so the key alone identifies the
    // caller.
    return testing::Fetch(
        testing::HttpRequest{method, node_.url() + path, {"Authorization: Bearer " + token}, "", method != "GET"});
  }

  testing::RunningNode node_;
  Browser admin_;
  std::unique_ptr<Browser> dana_;
};

TEST_F(APIKeysTest, OwnerRoutesAndTheKeysReach) {
  Json made = create(*dana_, {{"name", "agent"}, {"modules", {"docs", "it"}}, {"access", "read"}});
  const std::string token = made.value("token", "");
  ASSERT_EQ(token.size(), 68u);

  HttpResponse list = dana_->Get("/api/api-keys");
  ASSERT_EQ(list.status, 200);
  // The list shows a key only by its first 12 characters, never the whole token.
  EXPECT_EQ(list.body.find(token), std::string::npos);
  Json keys = Json::parse(list.body);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["prefix"], token.substr(0, 12));
  // Keys are scoped to their owner: the admin's list holds none of dana's.
  EXPECT_EQ(Json::parse(admin_.Get("/api/api-keys").body).size(), 0u);

  // An unknown module is refused with 400 and this message. A name of the wrong JSON type is
  // refused with 400 as well.
  HttpResponse r = dana_->Post("/api/api-keys", R"({"name":"x","modules":["nope"],"access":"read"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "至少选一个模块");
  EXPECT_EQ(dana_->Post("/api/api-keys", R"({"name":1})").status, 400);

  // The scope is the key's modules that its owner has installed.
  ASSERT_EQ(dana_->Do("PUT", "/api/modules", R"({"installed":["docs","files"]})").status, 200);
  r = withKey("GET", "/api/v1/me", token);
  ASSERT_EQ(r.status, 200) << r.body;
  Json me = Json::parse(r.body);
  // granted keeps both of the key's modules, while modules is their overlap with what dana
  // installed: {docs, it} against {docs, files} leaves only docs.
  EXPECT_EQ(me["key"]["granted"].get<IDs>(), (IDs{"docs", "it"}));
  ASSERT_EQ(me["modules"].size(), 1u);
  EXPECT_EQ(me["modules"][0]["id"], "docs");

  // A session cookie is no key.
  r = dana_->Get("/api/v1/me");
  // A request without a key also names the Bearer scheme in WWW-Authenticate.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer realm=\"tarnwick\"");

  const std::string id = keys[0]["id"];
  // Another user gets 404 for both revoke and delete, as if the key did not exist.
  EXPECT_EQ(admin_.Post("/api/api-keys/" + id + "/revoke").status, 404);
  EXPECT_EQ(admin_.Do("DELETE", "/api/api-keys/" + id).status, 404);
  EXPECT_EQ(dana_->Post("/api/api-keys/" + id + "/revoke").status, 204);
  // Revoking an already revoked key still answers 204.
  EXPECT_EQ(dana_->Post("/api/api-keys/" + id + "/revoke").status, 204);
  r = withKey("GET", "/api/v1/me", token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorOf(r), "这个 API 密钥已被撤销");
  // A revoked key stays in its owner's list, now carrying revokedAt.
  EXPECT_TRUE(Json::parse(dana_->Get("/api/api-keys").body)[0].contains("revokedAt"));
  r = dana_->Do("DELETE", "/api/api-keys/" + id);
  EXPECT_EQ(r.status, 204);
  // After a delete the key is gone, so a second delete answers 404 with its own message.
  r = dana_->Do("DELETE", "/api/api-keys/" + id);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(errorOf(r), "没有这个密钥");

  // The token, from its fifth character on, must never show up in the node's stderr.
  EXPECT_EQ(node_.process().Stderr().find(token.substr(4)), std::string::npos);
}

TEST_F(APIKeysTest, AKeyWhoseOwnerWasDeleted) {
  const std::string token = create(*dana_, {{"name", "agent"}, {"modules", {"docs"}}, {"access", "write"}})["token"];
  ASSERT_EQ(withKey("GET", "/api/v1/me", token).status, 200);
  std::string danaID;
  for (const auto& u : Json::parse(admin_.Get("/api/users").body)) {
    if (u["username"] == "dana") danaID = u["id"];
  }
  // Deleting the owner makes the key fail with 401 and a message different from the one for a
  // revoked key.
  ASSERT_EQ(admin_.Do("DELETE", "/api/users/" + danaID).status, 204);
  HttpResponse r = withKey("GET", "/api/v1/me", token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorOf(r), "API 密钥无效");
  EXPECT_EQ(node_.process().Stderr().find(token.substr(4)), std::string::npos);
}

}  // namespace
}  // namespace tw::node
