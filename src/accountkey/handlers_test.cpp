/*
 * Exercises the account-key handlers over a real HTTP server on a loopback port, checking exact
 * JSON bodies and status codes for users, administrators and anonymous callers, with export both
 * allowed and refused.
 */
#include "accountkey/handlers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "auth/request_values.hpp"
#include "base/encoding.hpp"
#include "http/listen.hpp"
#include "http/server.hpp"
#include "testing/http_client.hpp"
#include "testing/temp_dir.hpp"

namespace tw::accountkey {
namespace {

using testing::Get;

// A node's two routes over a real server. The sign-in guard is stood in for by a layer
// that takes the identity from test headers.
class HandlersTest : public ::testing::Test {
 protected:
  void start(bool exportable) {
    // A fixed 32-byte first key makes the exported material predictable in the assertions.
    auto ring = Keyring::Open((dir_ / "account_key").string(), std::string(32, 'K'));
    ASSERT_TRUE(ring);
    ring_ = *ring;
    handlers_ = std::make_unique<Handlers>(ring_, exportable);
    // Identity values are copied only when the headers are present, so a request without them
    // arrives signed out and gets 401.
    router_.Use([](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
      if (auto user = r.headers.Get("X-User"); !user.empty()) r.values[auth::kUserIDKey] = user;
      if (auto role = r.headers.Get("X-Role"); !role.empty()) r.values[auth::kRoleKey] = role;
      next();
    });
    auto api = router_.Root();
    // The routes are added without the admin guard that RegisterRoutes uses, so the 403 for a
    // non-admin comes from Export's own check.
    api.GET("/api/account-key", [this](auto& w, auto& r) { handlers_->Status(w, r); });
    api.GET("/api/account-key/export", [this](auto& w, auto& r) { handlers_->Export(w, r); });
    // Port 0 lets the system pick a free port; base_ is built from the address actually bound.
    auto l = http::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    base_ = "http://" + l->localAddr;
    server_ = std::make_unique<http::Server>(router_, http::ServerOptions{.accessLog = false});
    thread_ = std::thread([this, fd = l->fd] { (void)server_->Serve(fd); });
  }
  void TearDown() override {
    // Shutdown makes Serve return so the thread can be joined; both steps are guarded because
    // start may have stopped at an assertion.
    if (server_) server_->Shutdown();
    if (thread_.joinable()) thread_.join();
  }

  testing::TempDir dir_;
  std::shared_ptr<Keyring> ring_;
  std::unique_ptr<Handlers> handlers_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::string base_;
};

TEST_F(HandlersTest, StatusAndExportOnANode) {
  start(/*exportable=*/true);
  // A key created an hour later is only added, so "known" becomes 2 while the id and exported
  // material stay those of the first key.
  ASSERT_TRUE(ring_->Adopt(Key{"zz", std::string(32, 'n'), ring_->Current().CreatedAt + std::chrono::hours(1)}));
  std::string id = ring_->Current().ID;

  auto r = Get(base_ + "/api/account-key", {"X-User: u1", "X-Role: user"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":")" + id + R"(","known":2,"exportable":true})");

  r = Get(base_ + "/api/account-key/export", {"X-User: u1", "X-Role: admin"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":")" + id + R"(","key":")" + Base64Encode(std::string(32, 'K')) + R"("})");

  r = Get(base_ + "/api/account-key/export", {"X-User: u2", "X-Role: user"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"forbidden"})");
  EXPECT_EQ(Get(base_ + "/api/account-key").status, 401);
}

TEST_F(HandlersTest, ServerRoleNeverExports) {
  start(/*exportable=*/false);
  auto r = Get(base_ + "/api/account-key/export", {"X-User: u1", "X-Role: admin"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"这台机器上不提供导出密钥,请到你自己的电脑上导出"})");
  r = Get(base_ + "/api/account-key", {"X-User: u1", "X-Role: admin"});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("exportable":false)"), std::string::npos);
}

}  // namespace
}  // namespace tw::accountkey
