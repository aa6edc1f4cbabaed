// The coordinator executable on loopback with a temporary data directory, driven over
// HTTP, WebSocket and UDP as devices would drive it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "crypto/ed25519.hpp"
#include "testing/coordinator.hpp"
#include "testing/http_client.hpp"
#include "testing/node.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/websocket_client.hpp"

namespace tw::coordinator {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Fetch;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::WsClient;

using testing::RunningCoordinator;

// A non-empty body is labelled as JSON, and the last HttpRequest field is true exactly when there
// is a body.
HttpResponse call(const RunningCoordinator& c, const std::string& method, const std::string& path,
                  const std::string& body = "", std::vector<std::string> headers = {}) {
  if (!body.empty()) headers.push_back("Content-Type: application/json");
  return Fetch(HttpRequest{method, c.url(path), headers, body, !body.empty()});
}

// The {"error","status"} answer of a failure.
void expectFailure(const HttpResponse& r, int status, const std::string& word) {
  EXPECT_EQ(r.status, status) << r.body;
  // With exceptions off, bad JSON parses to a discarded value, so a non-JSON body fails the
  // is_object assertion instead of throwing.
  auto j = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.body;
  EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty()) << r.body;
  // `word` is the machine-readable status, e.g. "not_found" alongside 404.
  EXPECT_EQ(j["status"], word) << r.body;
}

std::string sessionOf(const HttpResponse& r) {
  std::string c = r.Header("Set-Cookie");
  auto eq = c.find('=');
  // Takes the text between the first '=' and the first ';', e.g. "tw_coord_session=abc; HttpOnly"
  // gives "abc"; without a ';' it runs to the end.
  return c.substr(eq + 1, c.find(';') - eq - 1);
}

// One device: an Ed25519 key registered under an account.
struct DeviceKey {
  // Each DeviceKey gets a fresh random 32-byte seed, so every registered device has a distinct
  // key.
  std::string seed = RandomBytes(32).value();
  // Public keys and signatures travel base64-encoded in the JSON bodies.
  std::string publicKey() const { return Base64Encode(crypto::Ed25519PublicKey(seed).value()); }
  std::string sign(const std::string& message) const {
    return Base64Encode(crypto::Ed25519Sign(seed, message).value());
  }
};

struct Device {
  std::string id;
  std::string status;
  DeviceKey key;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  // Returns only the session value from the cookie; a failed login is recorded but still returns
  // whatever sessionOf extracts.
  std::string login(const std::string& name, const std::string& password) {
    auto r = call(c_, "POST", "/api/auth/login", json{{"username", name}, {"password", password}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return sessionOf(r);
  }
  // A user with the password "pw-<name>-123" and a session.
  std::string user(const std::string& name) {
    // AddUser returns 0 on success and nonzero otherwise, as the first test checks.
    EXPECT_EQ(c_.AddUser(name, "pw-" + name + "-123"), 0);
    return login(name, "pw-" + name + "-123");
  }
  Device registerDevice(const std::string& session, const std::string& name) {
    Device d;
    // Both the session cookie and X-Requested-With are sent; the first test shows either alone is
    // refused.
    auto r = call(c_, "POST", "/api/devices", json{{"name", name}, {"publicKey", d.key.publicKey()}}.dump(),
                  {"Cookie: tw_coord_session=" + session, "X-Requested-With: XMLHttpRequest"});
    EXPECT_EQ(r.status, 201) << r.body;
    auto j = json::parse(r.body);
    d.id = j["id"];
    d.status = j["status"];
    return d;
  }
  HttpResponse tokenResponse(const Device& d) {
    auto r = call(c_, "POST", "/api/auth/device/challenge", json{{"deviceId", d.id}}.dump());
    if (r.status != 200) return r;
    std::string nonce = json::parse(r.body)["nonce"];
    // The signed message joins the fixed versioned prefix, the device id and the server's nonce
    // with colons; the verify answer is returned as is so tests can check refusals.
    return call(c_, "POST", "/api/auth/device/verify",
                json{{"deviceId", d.id},
                     {"nonce", nonce},
                     {"signature", d.key.sign("tarnwick/device-auth/v1:" + d.id + ":" + nonce)}}
                    .dump());
  }
  std::string token(const Device& d) {
    auto r = tokenResponse(d);
    EXPECT_EQ(r.status, 200) << r.body;
    // The token from a successful verify is the bearer credential used by as() and connect().
    return json::parse(r.body)["token"];
  }
  HttpResponse as(const std::string& token, const std::string& method, const std::string& path,
                  const std::string& body = "") {
    // Device calls authenticate with the bearer token instead of the session cookie.
    return call(c_, method, path, body, {"Authorization: Bearer " + token});
  }
  std::unique_ptr<WsClient> connect(const std::string& token) {
    auto hs = WsClient::Connect(c_.port(), "/api/ws", {"Authorization: Bearer " + token});
    EXPECT_TRUE(hs.client) << hs.status << " " << hs.body;
    // On refusal the status and body are printed and the returned pointer is null.
    return std::move(hs.client);
  }
  // The next frame, parsed.
  json next(WsClient& ws) {
    auto m = ws.Read();
    EXPECT_TRUE(m.has_value());
    // A missing frame yields a null json, which the flood loop uses to stop reading.
    return m ? json::parse(*m, nullptr, false) : json();
  }
  // A device ready to connect: a user with one active device and its token.
  struct Member {
    std::string session;
    Device device;
    std::string token;
    std::string userId;
  };
  // In order: account and session, its first device (active at once), that device's token, then
  // the user id from /api/auth/me.
  Member member(const std::string& name) {
    Member m;
    m.session = user(name);
    m.device = registerDevice(m.session, name + "-laptop");
    m.token = token(m.device);
    auto me = call(c_, "GET", "/api/auth/me", "", {"Cookie: tw_coord_session=" + m.session});
    m.userId = json::parse(me.body)["id"];
    return m;
  }

  // A fresh coordinator per test, so accounts, devices and throttles never carry over between
  // tests.
  RunningCoordinator c_;
};

TEST_F(CoordinatorTest, AccountsSignInAndDevicesProveTheirKeys) {
  ASSERT_EQ(c_.AddUser("alice", "alice-password"), 0);
  // A taken name and a too-short password both make AddUser fail.
  EXPECT_NE(c_.AddUser("alice", "another-password"), 0);  // the name is taken
  EXPECT_NE(c_.AddUser("bob", "short"), 0);

  expectFailure(call(c_, "POST", "/api/auth/login", R"({"username":"alice","password":"wrong-password"})"), 401,
                "unauthorized");
  // Truncated JSON gives 400, and self-registration over HTTP is refused with 403.
  expectFailure(call(c_, "POST", "/api/auth/login", R"({"username":"alice",)"), 400, "invalid");
  expectFailure(call(c_, "POST", "/api/auth/register", R"({"username":"eve","password":"eve-password"})"), 403,
                "forbidden");
  auto r = call(c_, "POST", "/api/auth/login", R"({"username":"alice","password":"alice-password"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto account = json::parse(r.body);
  EXPECT_EQ(account["username"], "alice");
  EXPECT_EQ(account["displayName"], "alice");
  EXPECT_FALSE(account["id"].get<std::string>().empty());
  EXPECT_NE(r.Header("Set-Cookie").find("HttpOnly"), std::string::npos);
  std::string session = sessionOf(r);

  // Registration needs the session and the header a cross-site form cannot send.
  DeviceKey key;
  std::string body = json{{"name", "laptop"}, {"publicKey", key.publicKey()}}.dump();
  // Cookie without the header gives 403, header without cookie 401, and a malformed key 400.
  expectFailure(call(c_, "POST", "/api/devices", body, {"Cookie: tw_coord_session=" + session}), 403, "forbidden");
  expectFailure(call(c_, "POST", "/api/devices", body, {"X-Requested-With: x"}), 401, "unauthorized");
  expectFailure(call(c_, "POST", "/api/devices", json{{"name", "x"}, {"publicKey", "AAAA"}}.dump(),
                     {"Cookie: tw_coord_session=" + session, "X-Requested-With: x"}),
                400, "invalid");

  // The first device is active at once; the next waits for it.
  Device laptop = registerDevice(session, "laptop");
  EXPECT_EQ(laptop.status, "active");
  Device phone = registerDevice(session, "phone");
  EXPECT_EQ(phone.status, "pending");
  // A pending device cannot get a token.
  expectFailure(tokenResponse(phone), 403, "pending");

  std::string t = token(laptop);
  auto verify = [&](const std::string& nonce, const std::string& signature) {
    return call(c_, "POST", "/api/auth/device/verify",
                json{{"deviceId", laptop.id}, {"nonce", nonce}, {"signature", signature}}.dump());
  };
  // A nonce is good once, and only under the device's own key.
  std::string nonce =
      json::parse(call(c_, "POST", "/api/auth/device/challenge", json{{"deviceId", laptop.id}}.dump()).body)["nonce"];
  // The wrong key's signature fails and consumes the nonce, so the correct signature over the same
  // nonce is refused next.
  expectFailure(verify(nonce, phone.key.sign("tarnwick/device-auth/v1:" + laptop.id + ":" + nonce)), 401,
                "unauthorized");
  expectFailure(verify(nonce, laptop.key.sign("tarnwick/device-auth/v1:" + laptop.id + ":" + nonce)), 401,
                "unauthorized");
  // An unknown device id is answered 401, not 404.
  expectFailure(call(c_, "POST", "/api/auth/device/challenge", R"({"deviceId":"nope"})"), 401, "unauthorized");

  r = as(t, "GET", "/api/devices");
  ASSERT_EQ(r.status, 200) << r.body;
  auto list = json::parse(r.body);
  // The laptop is listed first and the pending phone second, each with a 64-character fingerprint.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], laptop.id);
  EXPECT_EQ(list[0]["fingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(list[1]["status"], "pending");
  expectFailure(as("not-a-token", "GET", "/api/devices"), 401, "unauthorized");

  // The laptop approves the phone, which then gets its own token.
  EXPECT_EQ(as(t, "POST", "/api/devices/" + phone.id + "/approve").status, 204);
  std::string pt = token(phone);
  EXPECT_EQ(as(pt, "GET", "/api/devices").status, 200);

  // Revoked: its token is refused at once and it cannot get another.
  EXPECT_EQ(as(t, "POST", "/api/devices/" + phone.id + "/revoke").status, 204);
  expectFailure(as(pt, "GET", "/api/devices"), 401, "unauthorized");
  expectFailure(tokenResponse(phone), 403, "revoked");
  // A revoked device cannot be approved again (409); deleting it works once, then it is gone
  // (404).
  expectFailure(as(t, "POST", "/api/devices/" + phone.id + "/approve"), 409, "conflict");
  EXPECT_EQ(as(t, "DELETE", "/api/devices/" + phone.id).status, 204);
  expectFailure(as(t, "DELETE", "/api/devices/" + phone.id), 404, "not_found");

  // Registering the same key again answers the device it already is.
  r = call(c_, "POST", "/api/devices", json{{"name", "laptop again"}, {"publicKey", laptop.key.publicKey()}}.dump(),
           {"Cookie: tw_coord_session=" + session, "X-Requested-With: x"});
  // Re-registering a known key returns the existing device id instead of making a new device.
  EXPECT_EQ(json::parse(r.body)["id"], laptop.id);

  // Unknown routes answer the same error shape as handler failures.
  expectFailure(call(c_, "GET", "/api/nowhere"), 404, "not_found");
  // The HTTP layer refuses an oversized body before any handler reads it.
  EXPECT_EQ(call(c_, "POST", "/api/auth/device/verify", std::string(70 * 1024, ' ')).status, 413);
}

TEST_F(CoordinatorTest, SignInIsThrottledPerName) {
  ASSERT_EQ(c_.AddUser("carol", "carol-password"), 0);
  // Five failures are free; from the sixth on, each makes the next attempts wait, twice as
  // long each time.
  int attempts = 0;
  HttpResponse r;
  do {
    r = call(c_, "POST", "/api/auth/login", R"({"username":"Carol","password":"nope-nope"})");
    ++attempts;
  } while (r.status == 401 && attempts < 16);
  // The login name differs in case from "carol"; the check below shows the throttle reaches the
  // lowercase name too.
  expectFailure(r, 429, "throttled");
  // At least six 401s come before the 429: the five free failures and the sixth that starts the
  // delay.
  EXPECT_GE(attempts, 7);
  // While throttled, even the right password is refused.
  expectFailure(call(c_, "POST", "/api/auth/login", R"({"username":"carol","password":"carol-password"})"), 429,
                "throttled");
}

TEST_F(CoordinatorTest, DevicesOfOneAccountSeeEachOtherAndExchangeEnvelopes) {
  std::string session = user("dave");
  Device a = registerDevice(session, "a");
  Device b = registerDevice(session, "b");
  std::string ta = token(a);
  ASSERT_EQ(as(ta, "POST", "/api/devices/" + b.id + "/approve").status, 204);
  std::string tb = token(b);

  auto wa = connect(ta);
  ASSERT_TRUE(wa);
  auto welcome = next(*wa);
  EXPECT_EQ(welcome["type"], "welcome");
  // The first socket of the account sees no other device and no contact devices.
  EXPECT_EQ(welcome["payload"]["onlineDevices"], json::array());
  EXPECT_EQ(welcome["payload"]["onlineContactDevices"], json::object());

  auto wb = connect(tb);
  ASSERT_TRUE(wb);
  // b's welcome lists a, and a is told of b with a device-online frame.
  EXPECT_EQ(next(*wb)["payload"]["onlineDevices"], json::array({a.id}));
  auto online = next(*wa);
  EXPECT_EQ(online["type"], "device-online");
  EXPECT_EQ(online["from"], b.id);
  auto listed = json::parse(as(ta, "GET", "/api/devices").body);
  // The device list reflects live sockets: both are marked online.
  EXPECT_TRUE(listed[0]["online"].get<bool>() && listed[1]["online"].get<bool>());

  // Both ways, with "from" set by the server whatever the sender wrote.
  ASSERT_TRUE(wa->Send(
      json{{"type", "sync-offer"}, {"to", b.id}, {"from", "forged"}, {"payload", {{"candidates", {"192.0.2.1:4000"}}}}}
          .dump()));
  auto offer = next(*wb);
  EXPECT_EQ(offer["type"], "sync-offer");
  // The server sets "from" to the sender's authenticated id, discarding the forged value.
  EXPECT_EQ(offer["from"], a.id);
  EXPECT_EQ(offer["payload"]["candidates"][0], "192.0.2.1:4000");
  ASSERT_TRUE(
      wb->Send(json{{"type", "sync-answer"}, {"to", a.id}, {"payload", {{"candidates", json::array()}}}}.dump()));
  auto answer = next(*wa);
  EXPECT_EQ(answer["type"], "sync-answer");
  EXPECT_EQ(answer["from"], b.id);

  // An addressee that is not online is answered with an error frame.
  ASSERT_TRUE(wa->Send(R"({"type":"sync-offer","to":"somebody-else"})"));
  // The error frame goes back to the sender; nothing is delivered.
  EXPECT_EQ(next(*wa)["type"], "error");

  // Revoking b closes its socket at once; a hears that it went.
  ASSERT_EQ(as(ta, "POST", "/api/devices/" + b.id + "/revoke").status, 204);
  // Revocation closes b's socket, tells a with device-offline, and the same token can no longer
  // upgrade (401).
  EXPECT_TRUE(wb->WaitClosed());
  auto offline = next(*wa);
  EXPECT_EQ(offline["type"], "device-offline");
  EXPECT_EQ(offline["from"], b.id);
  auto refused = WsClient::Connect(c_.port(), "/api/ws", {"Authorization: Bearer " + tb});
  EXPECT_FALSE(refused.client);
  EXPECT_EQ(refused.status, 401);
}

TEST_F(CoordinatorTest, ContactsAcrossAccounts) {
  Member alice = member("alice");
  Member bob = member("bob");
  Member carol = member("carol");

  auto wa = connect(alice.token);
  auto wb = connect(bob.token);
  auto wc = connect(carol.token);
  for (auto* ws : {wa.get(), wb.get(), wc.get()}) EXPECT_EQ(next(*ws)["type"], "welcome");

  // Not contacts yet: nothing passes.
  ASSERT_TRUE(wa->Send(json{{"type", "hello"}, {"to", bob.device.id}}.dump()));
  // Across accounts, envelopes pass only between accepted contacts.
  EXPECT_EQ(next(*wa)["type"], "error");

  auto r = as(alice.token, "POST", "/api/contacts", R"({"username":"bob"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto request = json::parse(r.body);
  EXPECT_EQ(request["status"], "pending");
  EXPECT_EQ(request["direction"], "outgoing");
  EXPECT_EQ(request["userId"], bob.userId);
  auto bobs = json::parse(as(bob.token, "GET", "/api/contacts").body);
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0]["direction"], "incoming");
  EXPECT_EQ(bobs[0]["username"], "alice");
  // The requester cannot accept its own request (409), a third user cannot see it (404), and
  // device lists stay hidden until accepted.
  expectFailure(as(alice.token, "POST", "/api/contacts/" + request["id"].get<std::string>() + "/accept"), 409,
                "conflict");
  expectFailure(as(carol.token, "POST", "/api/contacts/" + request["id"].get<std::string>() + "/accept"), 404,
                "not_found");
  expectFailure(as(alice.token, "GET", "/api/contacts/" + bob.userId + "/devices"), 403, "forbidden");

  // Accepting tells both sides that the other is online.
  ASSERT_EQ(as(bob.token, "POST", "/api/contacts/" + request["id"].get<std::string>() + "/accept").status, 204);
  // Accepting sends contact-online to both sides, each carrying the other's user id.
  auto seen = next(*wa);
  EXPECT_EQ(seen["type"], "contact-online");
  EXPECT_EQ(seen["payload"]["userId"], bob.userId);
  EXPECT_EQ(next(*wb)["payload"]["userId"], alice.userId);

  auto devices = json::parse(as(alice.token, "GET", "/api/contacts/" + bob.userId + "/devices").body);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["id"], bob.device.id);
  EXPECT_TRUE(devices[0]["online"].get<bool>());

  ASSERT_TRUE(wa->Send(json{{"type", "hello"}, {"to", bob.device.id}, {"payload", {{"n", 1}}}}.dump()));
  auto hello = next(*wb);
  EXPECT_EQ(hello["from"], alice.device.id);
  EXPECT_EQ(hello["payload"]["n"], 1);
  // carol is nobody's contact.
  ASSERT_TRUE(wc->Send(json{{"type", "hello"}, {"to", bob.device.id}}.dump()));
  EXPECT_EQ(next(*wc)["type"], "error");

  // A new socket of alice hears of bob in its welcome; bob hears when alice's last one goes.
  wa->Close();
  // Closing the only socket of one side sends contact-offline; a new socket's welcome lists the
  // contact's online devices under their user id, and the contact hears contact-online again.
  EXPECT_EQ(next(*wb)["type"], "contact-offline");
  wa = connect(alice.token);
  auto welcome = next(*wa);
  EXPECT_EQ(welcome["payload"]["onlineContactDevices"][bob.userId], json::array({bob.device.id}));
  EXPECT_EQ(next(*wb)["type"], "contact-online");

  // Blocked: nothing passes, and bob cannot undo alice's block by removing the contact.
  ASSERT_EQ(as(alice.token, "POST", "/api/contacts/" + request["id"].get<std::string>() + "/block").status, 204);
  // Blocking sends contact-offline to the blocked side, whose messages to the blocker are then
  // refused.
  EXPECT_EQ(next(*wb)["type"], "contact-offline");
  ASSERT_TRUE(wb->Send(json{{"type", "hello"}, {"to", alice.device.id}}.dump()));
  EXPECT_EQ(next(*wb)["type"], "error");
  // Only the blocker can remove or unblock; unblocking restores "accepted", and deleting removes
  // the contact from both lists.
  expectFailure(as(bob.token, "DELETE", "/api/contacts/" + request["id"].get<std::string>()), 409, "conflict");
  expectFailure(as(bob.token, "POST", "/api/contacts/" + request["id"].get<std::string>() + "/unblock"), 409,
                "conflict");
  ASSERT_EQ(as(alice.token, "POST", "/api/contacts/" + request["id"].get<std::string>() + "/unblock").status, 204);
  EXPECT_EQ(json::parse(as(bob.token, "GET", "/api/contacts").body)[0]["status"], "accepted");
  ASSERT_EQ(as(alice.token, "DELETE", "/api/contacts/" + request["id"].get<std::string>()).status, 204);
  EXPECT_EQ(json::parse(as(bob.token, "GET", "/api/contacts").body), json::array());
  // Adding yourself gives 400, an unknown name 404.
  expectFailure(as(alice.token, "POST", "/api/contacts", R"({"username":"alice"})"), 400, "invalid");
  expectFailure(as(alice.token, "POST", "/api/contacts", R"({"username":"nobody"})"), 404, "not_found");
}

TEST_F(CoordinatorTest, MisbehavingSocketsAreCutOffAlone) {
  Member m = member("erin");
  std::string session = m.session;
  Device other = registerDevice(session, "other");
  ASSERT_EQ(as(m.token, "POST", "/api/devices/" + other.id + "/approve").status, 204);
  std::string to = token(other);

  auto bystander = connect(to);
  ASSERT_TRUE(bystander);
  EXPECT_EQ(next(*bystander)["type"], "welcome");

  // Each case opens a new socket for the same device, misbehaves, and expects the server to close
  // it within 10 s with the given code.
  auto check = [&](const std::function<void(WsClient&)>& misbehave, int code) {
    auto ws = connect(m.token);
    ASSERT_TRUE(ws);
    misbehave(*ws);
    EXPECT_TRUE(ws->WaitClosed(10s));
    EXPECT_EQ(ws->CloseCode(), code);
  };
  // Garbage is answered with error frames until a run of it ends the socket.
  check(
      [](WsClient& ws) {
        // Eight malformed frames in a row end the socket with 1008, the policy-violation code.
        for (int i = 0; i < 8; ++i) (void)ws.Send("{not json");
      },
      1008);
  // 65 KiB of text ends with 1009 (message too big); a binary frame ends with 1003 (unsupported
  // data).
  check([](WsClient& ws) { (void)ws.Send(std::string(65 * 1024, 'x')); }, 1009);
  check([](WsClient& ws) { (void)ws.SendBinary("\x01\x02"); }, 1003);
  check(
      [&](WsClient& ws) {
        // Writing stops at the first failed send, i.e. once the server has cut the socket.
        for (int i = 0; i < 400; ++i) {
          if (!ws.Send(json{{"type", "flood"}, {"to", other.id}}.dump())) break;
        }
      },
      1008);

  // The other device was told of each coming and going, got part of the flood, and is
  // still served.
  int floods = 0;
  // Reads the bystander until a device-offline after at least one flood, or until no frame
  // arrives.
  while (true) {
    auto msg = next(*bystander);
    if (msg["type"] == "flood") ++floods;
    if (msg["type"] == "device-offline" && floods > 0) break;
    if (msg.is_null()) break;
  }
  EXPECT_GT(floods, 0);
  // Some but not all 400 floods arrive, so the server relayed part of them before cutting the
  // sender.
  EXPECT_LT(floods, 400);
  auto again = connect(m.token);
  ASSERT_TRUE(again);
  // The same device can reconnect afterwards: the cut-off ends one socket, not the device.
  EXPECT_EQ(next(*again)["type"], "welcome");
}

TEST_F(CoordinatorTest, AddressServiceAnswersWithTheSendersAddress) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t len = sizeof local;
  // getsockname learns the port the kernel bound, to compare with the port the server reports.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  timeval tv{5, 0};
  // A 5 s receive timeout makes a missing answer fail the test instead of hanging it.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(c_.stunPort()));
  auto send = [&](const std::string& d) {
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server),
              static_cast<ssize_t>(d.size()));
  };
  // The (pointer, length) constructor keeps the marker's leading NUL byte, where a plain literal
  // would end.
  const std::string marker("\0TWS", 4);
  // What is not a request gets nothing: the first answer is the request's.
  send("garbage");
  send(marker + R"({"t":"punch","id":"x"})");
  send(marker + R"({"t":"stun"})");
  char buf[512];
  // A reply to either earlier datagram would arrive first and fail the comparison below.
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 4);
  std::string got(buf, static_cast<size_t>(n));
  // The answer reports the sender's address and port as the server saw them, here loopback and the
  // bound port.
  EXPECT_EQ(got, marker + R"({"t":"stun-ok","mapped":"127.0.0.1:)" + std::to_string(ntohs(local.sin_port)) + R"("})");
  close(fd);
}

// A test that dies must not leave a coordinator behind, least of all one holding a
// descriptor the test inherited (a build lock, say) open.
TEST(RunningCoordinatorTest, KeepsNoInheritedDescriptorAndEndsWithItsStarter) {
  testing::TempDir dir;
  std::string heldPath = (dir / "held").string();
  // Opened without O_CLOEXEC, so a plain fork and exec would pass it to the child.
  int held = open(heldPath.c_str(), O_CREAT | O_RDWR, 0600);  // inheritable on purpose
  ASSERT_GE(held, 0);
  std::unique_ptr<RunningCoordinator> c;
  std::vector<std::string> childFiles;
  // The coordinator is started from a thread that ends at once; its descriptors are read while it
  // runs.
  std::thread starter([&] {
    c = std::make_unique<RunningCoordinator>();
    // Each entry of /proc/<pid>/fd is a symlink to what that descriptor has open.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(c->process().pid()) + "/fd")) {
      childFiles.push_back(std::filesystem::read_symlink(fd.path()).string());
    }
  });
  starter.join();
  close(held);
  EXPECT_FALSE(childFiles.empty());
  // The held file must not appear among the child's open files.
  EXPECT_EQ(std::count(childFiles.begin(), childFiles.end(), heldPath), 0);
  // The coordinator is expected to have been killed with SIGKILL once its starting thread ended.
  EXPECT_EQ(c->process().Wait(10s), -SIGKILL);
}

}  // namespace
}  // namespace tw::coordinator
