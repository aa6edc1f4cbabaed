/*
 * Tests the coordinator client: how error answers become sentinels or status-and-message errors,
 * how the address service is derived from a base URL, how bearer tokens are cached, refetched and
 * replaced once when refused, and a full register, approve and revoke path against a running
 * coordinator. FakeCoordinator serves the challenge, verify and device-list routes on a loopback
 * port and counts each call. This lets a test check exactly how many sign-ins and list requests a
 * client made. Clients there get a clock frozen at the instant the fake dates its token expiry
 * from, so a token's remaining life is exact.
 */
#include "nodelink/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "http/listen.hpp"
#include "http/response.hpp"
#include "http/server.hpp"
#include "testing/coordinator.hpp"
#include "testing/environment.hpp"

namespace tw::nodelink {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Draws a fresh random 32-byte seed on every call, so each device in a test has a distinct key.
std::shared_ptr<const Identity> newIdentity() { return Identity::FromSeed(RandomBytes(32).value()).value(); }

TEST(ClientTest, ErrorAnswersBecomeSentinelsOrTheStatusAndMessage) {
  struct Case {
    long status;
    std::string body;
    const Sentinel* kind;
    std::string text;
  };
  // Each case pairs a status and body with the sentinel the error must match (null skips that
  // check) and the exact message (empty skips that check).
  const Case cases[] = {
      // The member wins over the status code.
      {403, R"({"error":"wait","status":"pending"})", &ErrWaitingForApproval, ""},
      {401, R"({"error":"wait","status":"pending"})", &ErrWaitingForApproval, ""},
      {403, R"({"error":"gone","status":"revoked"})", &ErrRevoked, ""},
      {401, R"({"error":"bad token","status":"unauthorized"})", &ErrKeyRejected,
       "the coordinator rejected this machine's key: bad token"},
      {502, "  <html>bad gateway</html>\n", nullptr, "coordinator returned 502: <html>bad gateway</html>"},
      {404, R"({"error":"not found","status":"not_found"})", nullptr, "coordinator returned 404: not found"},
      {500, R"({"status":"error"})", nullptr, R"(coordinator returned 500: {"status":"error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = internal::Decode(c.status, c.body);
    ASSERT_FALSE(r);
    if (c.kind) {
      EXPECT_TRUE(Is(r.error(), *c.kind));
    }
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().message(), c.text);
    }
  }
  // A 200 answer passes its body through unchanged.
  EXPECT_EQ(internal::Decode(200, "[]").value(), "[]");
  // Only the first 8 KiB of an error are read.
  auto big = internal::Decode(500, std::string(10000, 'x'));
  // 10000 bytes go in and 8 × 1024 = 8192 are kept, so the message is the prefix followed by
  // exactly 8192 x's.
  EXPECT_EQ(big.error().message(), "coordinator returned 500: " + std::string(8192, 'x'));
}

// The expectations show that the base URL's own port is ignored: 8443 and 9000 are both replaced,
// and an empty variable counts as unset.
TEST(ClientTest, AddressServiceOfABaseURL) {
  testing::ScopedEnvironment env;
  env.Unset("COORDINATOR_STUN_PORT");
  EXPECT_EQ(STUNAddrFor("https://[2001:db8::1]:8443"), "[2001:db8::1]:8081");
  EXPECT_EQ(STUNAddrFor("http://coord.example:9000/base/"), "coord.example:8081");
  EXPECT_EQ(STUNAddrFor("not a url"), "");
  env.Set("COORDINATOR_STUN_PORT", "");
  EXPECT_EQ(STUNAddrFor("http://10.0.0.1"), "10.0.0.1:8081");
  env.Set("COORDINATOR_STUN_PORT", "9999");
  EXPECT_EQ(STUNAddrFor("https://[2001:db8::1]:8443"), "[2001:db8::1]:9999");
}

// A coordinator that counts what it is asked and refuses every token when told to.
class FakeCoordinator {
 public:
  // Every verify hands out the next token in order, t1, t2 and so on, each expiring tokenLife
  // after `now`. Tests give the client that same `now` as its clock.
  explicit FakeCoordinator(std::chrono::seconds tokenLife, Time now) {
    auto api = router_.Root();
    api.POST("/api/auth/device/challenge", [this](http::ResponseWriter& w, http::Request&) {
      ++challenges;
      http::WriteJSON(w, 200, json{{"nonce", "n"}});
    });
    api.POST("/api/auth/device/verify", [this, tokenLife, now](http::ResponseWriter& w, http::Request&) {
      int n = ++verifies;
      http::WriteJSON(w, 200, json{{"token", "t" + std::to_string(n)}, {"expiresAt", FormatTime(now + tokenLife)}});
    });
    api.GET("/api/devices", [this](http::ResponseWriter& w, http::Request& r) {
      ++lists;
      // Recorded on every list so a test can see which token the last request carried.
      lastAuthorization = r.headers.Get("Authorization");
      // A refusal with status unauthorized makes Decode yield ErrKeyRejected, which triggers the
      // client's one token replacement.
      if (reject) return http::WriteJSONText(w, 401, R"({"error":"token rejected","status":"unauthorized"})");
      http::WriteJSONText(w, 200, R"([{"id":"d1","name":"laptop","status":"active","online":true}])");
    });
    // Port 0 lets the system choose a free port; url is built from the address actually bound.
    auto l = http::Listen("127.0.0.1:0");
    url = "http://" + l->localAddr;
    server_ = std::make_unique<http::Server>(router_, http::ServerOptions{.ioThreads = 1, .accessLog = false});
    // Serving runs on its own thread so the test thread can make blocking client calls; the
    // destructor shuts the server down and joins it.
    thread_ = std::thread([this, fd = l->fd] { (void)server_->Serve(fd); });
  }
  ~FakeCoordinator() {
    server_->Shutdown();
    thread_.join();
  }

  // Atomic because the handlers update them on the server's thread while the test thread reads
  // them.
  std::atomic<int> challenges{0}, verifies{0}, lists{0};
  std::atomic<bool> reject{false};
  std::string lastAuthorization;
  std::string url;

 private:
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// With every list refused, the first request carries t1 and is rejected. The client then fetches
// t2 and retries once; that retry is also refused, so each route is hit twice and the error is
// returned.
TEST(ClientTest, ARejectedTokenIsReplacedOnce) {
  Time now = Now();
  FakeCoordinator fake(1h, now);
  fake.reject = true;
  // The trailing slash on the base URL must still reach the same routes.
  Client c(fake.url + "/", "d1", newIdentity(), [now] { return now; });
  auto r = c.ListDevices(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrKeyRejected));
  EXPECT_EQ(fake.challenges.load(), 2);
  EXPECT_EQ(fake.verifies.load(), 2);
  EXPECT_EQ(fake.lists.load(), 2);

  fake.reject = false;
  auto devices = c.ListDevices(Context::Background());
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].name, "laptop");
  EXPECT_TRUE((*devices)[0].online);
  // The second token, fetched after the first was refused, is still the one in use.
  EXPECT_EQ(fake.lastAuthorization, "Bearer t2");
  // Challenges stay at 2, so this successful list needed no new sign-in.
  EXPECT_EQ(fake.challenges.load(), 2);
}

TEST(ClientTest, ATokenIsReusedUntilAMinuteBeforeItExpires) {
  Time now = Now();
  // A 59s life is inside the one-minute margin, so the second list fetches again, giving 2
  // challenges. A 61s life is more than a minute from expiry, so the second list reuses the token,
  // giving 1 challenge.
  for (auto [life, fetches] : {std::pair{59s, 2}, std::pair{61s, 1}}) {
    SCOPED_TRACE(life.count());
    FakeCoordinator fake(life, now);
    Client c(fake.url, "d1", newIdentity(), [now] { return now; });
    ASSERT_TRUE(c.ListDevices(Context::Background()));
    ASSERT_TRUE(c.ListDevices(Context::Background()));
    EXPECT_EQ(fake.challenges.load(), fetches);
  }
}

// Against a real coordinator, the account's first device registers as active and a later one as
// pending until an existing device approves it.
TEST(ClientTest, RegistersAndWorksAgainstTheCoordinator) {
  testing::RunningCoordinator coordinator;
  ASSERT_EQ(coordinator.AddUser("alice", "alice-password"), 0);
  auto ctx = Context::Background();
  auto laptopKey = newIdentity(), phoneKey = newIdentity();

  // A wrong password surfaces as ErrKeyRejected, with the sign-in step prefixed to the message.
  auto wrong = Register(ctx, coordinator.url(), "alice", "nope-nope", *laptopKey, "laptop");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), ErrKeyRejected));
  // rfind from position 0 returning 0 checks that the message starts with the prefix.
  EXPECT_EQ(wrong.error().message().rfind("sign in to the coordinator: ", 0), 0u);

  // The doubled trailing slash must not keep Register from reaching its routes.
  auto laptop = Register(ctx, coordinator.url() + "//", "alice", "alice-password", *laptopKey, "laptop");
  ASSERT_TRUE(laptop) << laptop.error().message();
  EXPECT_EQ(laptop->status, "active");
  auto phone = Register(ctx, coordinator.url(), "alice", "alice-password", *phoneKey, "phone");
  ASSERT_TRUE(phone) << phone.error().message();
  EXPECT_EQ(phone->status, "pending");

  Client lc(coordinator.url(), laptop->deviceId, laptopKey);
  Client pc(coordinator.url(), phone->deviceId, phoneKey);
  // The pending phone's own requests fail until it is approved.
  auto waiting = pc.ListDevices(ctx);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(Is(waiting.error(), ErrWaitingForApproval));

  // An id is one path segment: these must not reach the revoke route or another one.
  for (std::string crafted : {phone->deviceId + "/revoke?", phone->deviceId + "/revoke#", std::string("..")}) {
    // Each crafted id must come back as the plain not-found answer, so it was sent as one escaped
    // segment.
    auto refused = lc.ApproveDevice(ctx, crafted);
    ASSERT_FALSE(refused) << crafted;
    EXPECT_EQ(refused.error().message(), "coordinator returned 404: not found") << crafted;
  }
  // The phone is still pending, so none of the crafted requests approved it.
  EXPECT_TRUE(Is(pc.ListDevices(ctx).error(), ErrWaitingForApproval));

  ASSERT_TRUE(lc.ApproveDevice(ctx, phone->deviceId));
  auto devices = pc.ListDevices(ctx);
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->size(), 2u);
  // The phone is listed second, and its fingerprint matches the key it registered with.
  EXPECT_EQ((*devices)[1].fingerprint, phoneKey->Fingerprint());

  ASSERT_TRUE(lc.RevokeDevice(ctx, phone->deviceId));
  auto revoked = pc.ListDevices(ctx);
  ASSERT_FALSE(revoked);
  EXPECT_TRUE(Is(revoked.error(), ErrRevoked));
  // An unknown id yields the server's not-found message, not a sentinel.
  auto missing = lc.DeleteDevice(ctx, "no-such-device");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "coordinator returned 404: not found");
}

}  // namespace
}  // namespace tw::nodelink
