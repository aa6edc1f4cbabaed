// API keys over a real, migrated database file: creation rules, the owner's view, lookups
// and the guard in front of the public API.
#include "apikeys/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "apikeys/guard.hpp"
#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "http/service_error.hpp"
#include "testing/database.hpp"
#include "testing/recorder.hpp"

namespace tw::apikeys {
namespace {

using IDs = std::vector<std::string>;

// Repeats `c` n times. For example, chars("钥", 81) is 81 characters but 243 bytes, which tests
// character counting.
std::string chars(const std::string& c, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += c;
  return out;
}

class KeysTest : public ::testing::Test {
 protected:
  // Each test gets a fresh migrated database in a temporary directory, a registry read from it,
  // and two users. A failed ASSERT stops the set-up.
  void SetUp() override {
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    auto reg = modules::Registry::New(Context::Background(), *db_);
    ASSERT_TRUE(reg);
    registry_ = std::move(*reg);
    store_ = std::make_unique<Store>(*db_, *registry_);
    alice_ = user("alice");
    bob_ = user("bob");
  }
  std::string user(const std::string& name) {
    auto row = db_->QueryRow(
        "INSERT INTO users (username, password_hash, display_name) VALUES (?1, 'x', ?1) RETURNING id", name);
    EXPECT_TRUE(row) << row.error().message();
    return row ? row->String(0) : "";
  }
  // The token of a new key of alice's.
  std::string create(const std::string& access = "read", IDs modules = {"docs"}) {
    // A key named "k" for alice with the "docs" module; only the token is returned.
    auto made = store_->Create(alice_, CreateInput{.Name = "k", .Modules = modules, .Access = access});
    EXPECT_TRUE(made) << made.error().message();
    return made ? made->first : "";
  }
  std::string lastUsed(const std::string& id) {
    // coalesce turns a never-touched NULL into "", while "?" means the row could not be read.
    auto row = db_->QueryRow("SELECT coalesce(last_used_at, '') FROM api_keys WHERE id = ?1", id);
    return row ? row->String(0) : "?";
  }

  // The guard's answer to a request with that Authorization header ("" sends none), and
  // whether it passed the request on.
  struct Answer {
    int status = 0;
    std::string error, wwwAuthenticate;
    bool passed = false;
    http::Request seen;
  };
  Answer guard(const std::string& method, const std::string& authorization) {
    // The owner lookup reads users.role, reporting a missing user as ErrNoSuchOwner and passing
    // other errors through, as the guard expects.
    http::Middleware require = Require(*store_, [this](const std::string& id) -> Result<std::string> {
      auto row = db_->QueryRow("SELECT role FROM users WHERE id = ?1", id);
      if (!row && Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNoSuchOwner);
      if (!row) return Unexpected(row.error());
      return row->String(0);
    });
    Answer a;
    http::Request r;
    r.method = method;
    if (!authorization.empty()) r.headers.Set("Authorization", authorization);
    testing::Recorder rec;
    // The copy of `r` taken in next() shows the values the guard set before passing the request
    // on.
    require(rec, r, [&] {
      a.passed = true;
      a.seen = r;
    });
    a.status = rec.status;
    a.wwwAuthenticate = rec.headers.Get("WWW-Authenticate");
    // The body is parsed leniently: a body that is not a JSON object leaves `error` empty.
    auto body = nlohmann::json::parse(rec.body, nullptr, false);
    if (body.is_object()) a.error = body.value("error", "");
    return a;
  }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<modules::Registry> registry_;
  std::unique_ptr<Store> store_;
  std::string alice_, bob_;
};

// Each case is either created or refused with ErrInvalidKeyInput carrying exactly the expected
// reason.
TEST_F(KeysTest, CreateRules) {
  struct Case {
    std::string name;
    CreateInput in;
    std::string reason;  // "" when created
  };
  // One second ago, so the store's check that expiry is later than now refuses it.
  const Time past = Now() - std::chrono::seconds(1);
  const std::vector<Case> cases = {
      {"blank name", {.Name = "  ", .Modules = {"docs"}, .Access = "read"}, "给这个密钥起个名字，方便以后认出它"},
      {"80 characters", {.Name = chars("钥", 80), .Modules = {"docs"}, .Access = "read"}, ""},
      {"81 characters", {.Name = chars("钥", 81), .Modules = {"docs"}, .Access = "read"}, "名字太长了"},
      {"unknown modules", {.Name = "k", .Modules = {"nope"}, .Access = "read"}, "至少选一个模块"},
      {"no modules", {.Name = "k", .Access = "read"}, "至少选一个模块"},
      {"access", {.Name = "k", .Modules = {"docs"}, .Access = "admin"}, "权限只能是只读或读写"},
      {"expiry passed", {.Name = "k", .Modules = {"docs"}, .Access = "write", .ExpiresAt = past}, "过期时间已经过去了"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = store_->Create(alice_, c.in);
    if (c.reason.empty()) {
      EXPECT_TRUE(made) << made.error().message();
    } else {
      ASSERT_FALSE(made);
      EXPECT_TRUE(Is(made.error(), ErrInvalidKeyInput));
      EXPECT_EQ(http::ReasonOf(made.error(), ErrInvalidKeyInput), c.reason);
    }
  }
}

TEST_F(KeysTest, TheTokenIsShownOnceAndOnlyItsHashKept) {
  const Time expires = Now() + std::chrono::hours(1);
  auto made = store_->Create(
      alice_,
      CreateInput{
          .Name = " 脚本 ", .Modules = {"nope", "docs", "ai", "docs"}, .Access = "write", .ExpiresAt = expires});
  ASSERT_TRUE(made) << made.error().message();
  const auto& [token, key] = *made;
  // 68 is the 4-character prefix plus 64 hex characters from 32 bytes.
  ASSERT_EQ(token.size(), 68u);
  EXPECT_TRUE(token.starts_with("twk_"));
  // Everything after "twk_" must be lowercase hex.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(key.Prefix, token.substr(0, 12));
  EXPECT_EQ(key.Name, "脚本");
  EXPECT_EQ(key.Modules, (IDs{"docs", "ai"}));  // registry order, once each
  EXPECT_EQ(key.ExpiresAt, expires);

  auto row = db_->QueryRow("SELECT token_hash FROM api_keys WHERE id = ?1", key.ID);
  ASSERT_TRUE(row);
  // sha256 of the token, as `printf %s "$token" | sha256sum` prints it.
  EXPECT_EQ(row->String(0), HashToken(token));
  EXPECT_EQ(HashToken("twk_"), "d884351b50f4e7380876feb9c1007adc7ba247535a7e0062f6c40557ba2830ae");
  // The plain token must not appear in the stored name, prefix or hash, even joined together.
  auto dump = db_->QueryRow("SELECT count(*) FROM api_keys WHERE instr(name || prefix || token_hash, ?1) > 0", token);
  EXPECT_EQ(dump->Int(0), 0);

  auto list = store_->List(alice_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  nlohmann::ordered_json shown = ToJSON(list->front());
  EXPECT_EQ(shown["prefix"], token.substr(0, 12));
  EXPECT_FALSE(shown.contains("token"));
  EXPECT_FALSE(shown.contains("userId"));
  // lastUsedAt is absent because nothing has touched the key yet.
  EXPECT_FALSE(shown.contains("lastUsedAt"));
  EXPECT_TRUE(store_->List(bob_)->empty());
}

TEST_F(KeysTest, RevokeAndDeleteOnlyYourOwn) {
  std::string token = create();
  std::string id = store_->Lookup(token)->ID;
  // Bob sees alice's key as nonexistent for both revoke and delete.
  EXPECT_TRUE(Is(store_->Revoke(bob_, id).error(), ErrNoSuchKey));
  EXPECT_TRUE(Is(store_->Delete(bob_, id).error(), ErrNoSuchKey));
  ASSERT_TRUE(store_->Revoke(alice_, id));
  // A second revoke of the same key still succeeds.
  EXPECT_TRUE(store_->Revoke(alice_, id));
  // The lookup sees the revocation at once, cache or not.
  EXPECT_TRUE(store_->Lookup(token)->RevokedAt);
  ASSERT_TRUE(store_->Delete(alice_, id));
  // A second delete reports ErrNoSuchKey, and the lookup after it does too, because Delete cleared
  // the cache.
  EXPECT_TRUE(Is(store_->Delete(alice_, id).error(), ErrNoSuchKey));
  EXPECT_TRUE(Is(store_->Lookup(token).error(), ErrNoSuchKey));
}

// The first Touch writes the column. After it is cleared, a second Touch within the minute writes
// nothing, which shows the throttle.
TEST_F(KeysTest, TouchWritesAtMostOnceAMinute) {
  std::string id = store_->Lookup(create())->ID;
  ASSERT_TRUE(store_->Touch(id));
  std::string first = lastUsed(id);
  EXPECT_NE(first, "");
  ASSERT_TRUE(db_->Exec("UPDATE api_keys SET last_used_at = NULL WHERE id = ?1", id));
  ASSERT_TRUE(store_->Touch(id));
  EXPECT_EQ(lastUsed(id), "");
}

TEST_F(KeysTest, GuardRefusals) {
  const std::string readKey = create("read");
  const std::string writeKey = create("write");
  const std::string revoked = create();
  ASSERT_TRUE(store_->Revoke(alice_, store_->Lookup(revoked)->ID));
  auto expiring = store_->Create(
      alice_,
      CreateInput{
          .Name = "e", .Modules = {"docs"}, .Access = "read", .ExpiresAt = Now() + std::chrono::milliseconds(50)});
  ASSERT_TRUE(expiring);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // lets the expiry pass; no timing is asserted

  const std::string missing = "缺少 API 密钥：请求头里要带 Authorization: Bearer twk_…";
  struct Case {
    std::string name, method, header;
    int status;
    std::string error;
  };
  // Noteworthy cases: a lower-case scheme counts as a missing key, two blanks pass thanks to
  // trimming, and a token with another prefix is simply invalid.
  const std::vector<Case> cases = {
      {"no header", "GET", "", 401, missing},
      {"blanks", "GET", "Bearer    ", 401, missing},
      {"lower-case scheme", "GET", "bearer " + readKey, 401, missing},
      {"two blanks", "GET", "Bearer  " + readKey, 200, ""},
      {"other prefix", "GET", "Bearer abc_" + readKey.substr(4), 401, "API 密钥无效"},
      {"unknown token", "GET", "Bearer twk_" + std::string(64, '0'), 401, "API 密钥无效"},
      {"revoked", "GET", "Bearer " + revoked, 401, "这个 API 密钥已被撤销"},
      {"expired", "GET", "Bearer " + expiring->first, 401, "这个 API 密钥已过期"},
      {"read-only GET", "GET", "Bearer " + readKey, 200, ""},
      {"read-only HEAD", "HEAD", "Bearer " + readKey, 200, ""},
      {"read-only POST", "POST", "Bearer " + readKey, 403, "这个 API 密钥是只读的"},
      {"read-only PATCH", "PATCH", "Bearer " + readKey, 403, "这个 API 密钥是只读的"},
      {"read-only DELETE", "DELETE", "Bearer " + readKey, 403, "这个 API 密钥是只读的"},
      {"write DELETE", "DELETE", "Bearer " + writeKey, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = guard(c.method, c.header);
    // A request passes exactly when 200 is expected; passing requests are not checked for status
    // because the guard writes none.
    EXPECT_EQ(a.passed, c.status == 200);
    if (a.passed) continue;
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.error, c.error);
    // Only the missing-key refusal carries the WWW-Authenticate challenge.
    EXPECT_EQ(a.wwwAuthenticate, c.error == missing ? "Bearer realm=\"tarnwick\"" : "");
  }

  Answer ok = guard("GET", "Bearer " + readKey);
  ASSERT_TRUE(ok.passed);
  EXPECT_EQ(auth::UserID(ok.seen), alice_);
  EXPECT_EQ(auth::Role(ok.seen), "user");
  ASSERT_NE(FromContext(ok.seen), nullptr);
  // Scope keeps only "docs", the module both the key and the allowed set name; a request with no
  // key gets an empty scope.
  EXPECT_EQ(Scope(ok.seen, {"docs", "it"}), (std::set<std::string>{"docs"}));
  EXPECT_TRUE(Scope(http::Request{}, {"docs"}).empty());
  // The guard touched the key, so last_used_at is now set.
  EXPECT_NE(lastUsed(FromContext(ok.seen)->ID), "");

  // The owner's account is deleted (and with it, by the schema, the key): refused either way.
  ASSERT_TRUE(db_->Exec("DELETE FROM users WHERE id = ?1", alice_));
  // The key is still in the lookup cache from the requests above, so the refusal here comes from
  // the failed owner lookup rather than a missing key. Both give the same 401 message.
  Answer gone = guard("GET", "Bearer " + readKey);
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.error, "API 密钥无效");
}

}  // namespace
}  // namespace tw::apikeys
