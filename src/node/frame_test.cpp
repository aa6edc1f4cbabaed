// The HTTP frame and sign-in, against a real node on a temporary data directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

// Registration body for the suite's one administrator. admin() logs in later with the same
// username and password.
const std::string kAdmin = R"({"username":"alice","password":"correct horse","displayName":"Alice"})";

// All tests in the suite share one RunningNode. Accounts, throttle counts and the closed
// registration carry over from one test to the next. For that reason each test creates users under
// its own name, such as bob, carol or dave, because a second creation of a name answers 409.
class FrameTest : public ::testing::Test {
 protected:
  // The node is created once per suite and freed in TearDownTestSuite. `node_` is null outside the
  // suite.
  static void SetUpTestSuite() { node_ = new testing::RunningNode(); }
  static void TearDownTestSuite() { delete node_; }

  // The administrator, registered once for the suite.
  Browser admin() {
    Browser b(node_->url());
    // The first call anywhere in the suite registers, which also signs the browser in. Later calls
    // log in instead. With this, any test can be the first to run.
    if (!registered_) {
      HttpResponse r = b.Post("/api/auth/register", kAdmin);
      EXPECT_EQ(r.status, 201) << r.body;
      registered_ = true;
    } else {
      EXPECT_EQ(b.Post("/api/auth/login", R"({"username":"alice","password":"correct horse"})").status, 200);
    }
    return b;
  }
  // The admin creates the account with password "password-"+name. A separate Browser then logs in,
  // so the returned browser holds only that user's cookie.
  Browser userNamed(const std::string& name, const std::string& role = "user") {
    Browser a = admin();
    HttpResponse r = a.Post(
        "/api/users",
        Json{{"username", name}, {"password", "password-" + name}, {"displayName", name}, {"role", role}}.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    Browser b(node_->url());
    EXPECT_EQ(b.Post("/api/auth/login", Json{{"username", name}, {"password", "password-" + name}}.dump()).status, 200);
    return b;
  }
  // Throws a JSON type error if the body has no string "id".
  static std::string idOf(const HttpResponse& r) { return Json::parse(r.body)["id"]; }

  static testing::RunningNode* node_;
  static bool registered_;
};
testing::RunningNode* FrameTest::node_ = nullptr;
bool FrameTest::registered_ = false;

TEST_F(FrameTest, FirstRegistrationMakesTheAdministratorAndClosesRegistration) {
  auto registrationOpen = [] {
    HttpResponse r = Browser(node_->url()).Get("/api/auth/register");
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["open"];
  };
  // Registration can only be seen as open if no earlier test in this run has registered.
  if (!registered_) EXPECT_EQ(registrationOpen(), true);
  Browser b = admin();
  EXPECT_EQ(registrationOpen(), false);
  EXPECT_FALSE(b.cookie.empty());
  HttpResponse me = b.Get("/api/auth/me");
  ASSERT_EQ(me.status, 200);
  Json j = Json::parse(me.body);
  EXPECT_EQ(j["role"], "admin");
  EXPECT_EQ(j["username"], "alice");
  EXPECT_FALSE(j.contains("passwordHash"));
  // Closed, even for a body that would not bind.
  Browser other(node_->url());
  HttpResponse again = other.Post("/api/auth/register", "not json");
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(Json::parse(again.body)["error"], "registration is closed; ask an admin to create your account");
}

TEST_F(FrameTest, GuardsAnswerWithTheirFixedMessages) {
  Browser b = admin();
  struct Case {
    std::string name, method, path;
    std::vector<std::string> headers;
    bool withCookie, mutationHeader;
    int status;
    std::string error;
  };
  // In each row, the cookie and X-Requested-With are appended to the row's own headers. "loopback
  // origin on another port" expects 204, which holds only because the test node runs in loopback
  // mode. "bad cookie" sets its own Cookie header and turns off the real one. "foreign host"
  // replaces Host.
  const Case cases[] = {
      {"foreign origin",
       "POST",
       "/api/auth/logout",
       {"Origin: https://evil.example"},
       true,
       true,
       403,
       "cross-site request refused"},
      {"opaque origin", "POST", "/api/auth/logout", {"Origin: null"}, true, true, 403, "cross-site request refused"},
      {"loopback origin on another port",
       "POST",
       "/api/auth/logout",
       {"Origin: http://localhost:5173"},
       true,
       true,
       204,
       ""},
      {"no X-Requested-With", "PATCH", "/api/users/x/role", {}, true, false, 403, "missing required header"},
      {"no cookie", "GET", "/api/auth/me", {}, false, false, 401, "not authenticated"},
      {"bad cookie", "GET", "/api/auth/me", {"Cookie: auth_token=abc.def.ghi"}, false, false, 401, "invalid session"},
      {"foreign host", "GET", "/api/auth/me", {"Host: evil.example"}, true, false, 421, "unexpected host"},
      {"unknown api path", "GET", "/api/nothing/here", {}, true, false, 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers = c.headers;
    if (c.withCookie) headers.push_back("Cookie: auth_token=" + b.cookie);
    if (c.mutationHeader) headers.push_back("X-Requested-With: XMLHttpRequest");
    // Fetch is used instead of Browser so that each case's headers, Host and Cookie included, are
    // sent exactly as listed.
    HttpResponse r = testing::Fetch({c.method, node_->url() + c.path, headers, "", false});
    EXPECT_EQ(r.status, c.status) << r.body;
    // The 204 case has no body to parse, so its error is left empty.
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(r.body)["error"], c.error);
    }
  }
}

TEST_F(FrameTest, LoginThrottleAndExactNames) {
  userNamed("bob");
  Browser b(node_->url());
  // Names must match exactly, so "Bob" fails. The failure still counts toward the throttle.
  EXPECT_EQ(b.Post("/api/auth/login", R"({"username":"Bob","password":"password-bob"})").status, 401);
  for (int i = 0; i < 5; ++i) {
    HttpResponse r = b.Post("/api/auth/login", R"({"username":"bob","password":"wrong"})");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Json::parse(r.body)["error"], "invalid username or password");
  }
  // "Bob" counted against the same key, so the fifth wrong password was the sixth failure.
  HttpResponse blocked = b.Post("/api/auth/login", R"({"username":"bob","password":"password-bob"})");
  EXPECT_EQ(blocked.status, 429);
  // The Retry-After value matches the seconds named in the message.
  EXPECT_EQ(blocked.Header("Retry-After"), "1");
  EXPECT_EQ(Json::parse(blocked.body)["error"], "尝试次数太多，请 1 秒后再试");
  // A body that will not bind answers 400 even while the key is blocked, so binding is checked
  // before the throttle.
  HttpResponse bad = b.Post("/api/auth/login", R"({"username":"bob"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body)["error"],
            "Key: 'loginRequest.Password' Error:Field validation for 'Password' failed on the 'required' tag");
}

TEST_F(FrameTest, PasswordChangeEndsOtherSessionsAndKeepsThisOne) {
  Browser first = userNamed("carol");
  Browser second(node_->url());
  ASSERT_EQ(second.Post("/api/auth/login", R"({"username":"carol","password":"password-carol"})").status, 200);
  // A wrong current password answers 403, and nothing changes.
  EXPECT_EQ(first.Post("/api/auth/password", R"({"currentPassword":"nope","newPassword":"long enough"})").status, 403);
  // The short password's status is not checked, only its fixed message.
  HttpResponse shortOne =
      first.Post("/api/auth/password", R"({"currentPassword":"password-carol","newPassword":"short"})");
  EXPECT_EQ(Json::parse(shortOne.body)["error"], "新密码至少 8 位");
  ASSERT_EQ(
      first.Post("/api/auth/password", R"({"currentPassword":"password-carol","newPassword":"new password"})").status,
      204);
  // The session that made the change still passes the password-tag check in RequireAuth.
  EXPECT_EQ(first.Get("/api/auth/me").status, 200);
  HttpResponse stale = second.Get("/api/auth/me");
  // The second session's token still carries the old password tag. It is refused, and the cookie
  // is cleared with Max-Age=0.
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(Json::parse(stale.body)["error"], "密码已修改，请重新登录");
  EXPECT_TRUE(stale.Header("Set-Cookie").starts_with("auth_token=; Path=/; Max-Age=0"));
}

TEST_F(FrameTest, AdministrationOfAccounts) {
  Browser a = admin();
  std::string aliceID = idOf(a.Get("/api/auth/me"));
  Browser dave = userNamed("dave");
  std::string daveID = idOf(dave.Get("/api/auth/me"));

  EXPECT_EQ(dave.Get("/api/users").status, 403);
  HttpResponse list = a.Get("/api/users");
  ASSERT_EQ(list.status, 200);
  // The raw body is searched, so the words must not appear in any field name or value.
  EXPECT_EQ(list.body.find("password"), std::string::npos);
  EXPECT_EQ(list.body.find("upstream"), std::string::npos);

  EXPECT_EQ(a.Post("/api/users",
                   Json{{"username", "dave"}, {"password", "12345678"}, {"displayName", "D"}, {"role", "user"}}.dump())
                .status,
            409);
  // Setting one's own role to user is refused. Setting it to admin, the role it already holds, is
  // accepted with 204.
  EXPECT_EQ(Json::parse(a.Do("PATCH", "/api/users/" + aliceID + "/role", R"({"role":"user"})").body)["error"],
            "cannot demote your own account");
  EXPECT_EQ(a.Do("PATCH", "/api/users/" + aliceID + "/role", R"({"role":"admin"})").status, 204);
  EXPECT_EQ(Json::parse(a.Do("DELETE", "/api/users/" + aliceID).body)["error"], "cannot delete your own account");

  // A promotion and a demotion take effect at the next request, whatever the token says.
  ASSERT_EQ(a.Do("PATCH", "/api/users/" + daveID + "/role", R"({"role":"admin"})").status, 204);
  // Dave's token is unchanged, yet the list opens to him, because RequireAuth reads the role from
  // the account.
  EXPECT_EQ(dave.Get("/api/users").status, 200);
  ASSERT_EQ(a.Do("PATCH", "/api/users/" + daveID + "/role", R"({"role":"user"})").status, 204);
  EXPECT_EQ(dave.Get("/api/users").status, 403);

  ASSERT_EQ(a.Do("DELETE", "/api/users/" + daveID).status, 204);
  // The lookup finds no account, so the token is refused as "invalid session" and the cookie is
  // cleared.
  HttpResponse gone = dave.Get("/api/auth/me");
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(Json::parse(gone.body)["error"], "invalid session");
  EXPECT_TRUE(gone.Header("Set-Cookie").starts_with("auth_token=;"));
  EXPECT_EQ(a.Do("DELETE", "/api/users/" + daveID).status, 404);

  // bcrypt's 72-byte limit: an internal error, not a crash.
  HttpResponse tooLong = a.Post(
      "/api/users",
      Json{{"username", "eve"}, {"password", std::string(73, 'p')}, {"displayName", "E"}, {"role", "user"}}.dump());
  // The 73-byte password is one over the limit. The node answers 500 and then keeps serving the
  // admin.
  EXPECT_EQ(tooLong.status, 500);
  EXPECT_EQ(a.Get("/api/auth/me").status, 200);
}

TEST_F(FrameTest, AShortLivedTokenComesBackRenewed) {
  Browser a = admin();
  HttpResponse me = a.Get("/api/auth/me");
  // Signing with the test node's secret lets the test build a token with the admin's claims that
  // expires in an hour. That is under a day, so ShouldRenew is true.
  auth::JWTManager tokens(testing::RunningNode::kJWTSecret);
  auto claims = tokens.Parse(a.cookie);
  ASSERT_TRUE(claims);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  claims->ExpiresAt = now + 3600;
  std::string old = tokens.SignForTesting(R"({"alg":"HS256","typ":"JWT"})", auth::ClaimsJSON(*claims));
  Browser b(node_->url());
  b.cookie = old;
  ASSERT_EQ(b.Get("/api/auth/me").status, 200);
  EXPECT_NE(b.cookie, old);
  // The renewed token expires more than six days from now.
  EXPECT_GT(*tokens.Parse(b.cookie)->ExpiresAt, now + 6 * 24 * 3600);
}

TEST_F(FrameTest, OversizedBodiesAre413) {
  Browser a = admin();
  // 2 << 20 is 2,097,152 bytes of spaces, over the node's body limit. The admin's session works
  // afterward.
  HttpResponse r = a.Post("/api/users", std::string(2 << 20, ' '));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(a.Get("/api/auth/me").status, 200);
}

}  // namespace
}  // namespace tw::node
